// FORWARD-TSN intake: the peer gave chunks up (RFC 3758 section 3.6), so the
// cumulative TSN jumps over them and the streams forget their fragments.
#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_error.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/chunks/chunk_iforward_tsn.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {

bool Association::accept_forward_tsn(uint32_t new_cumulative_tsn) {
  if (!peer_supports_forward_tsn) {
    // The peer never announced the extension: tell it with an ERROR whose
    // one cause carries code 0 and no data, and take nothing from the chunk.
    auto error = std::make_unique<ChunkError>();
    error->error_causes.push_back({ErrorCauseCode{0}, {}});
    queue(std::move(error));
    return false;
  }
  if (!serial_after(new_cumulative_tsn, peer_cumulative_tsn)) {
    // Outdated (RFC 3758 section 3.6 step 4): the peer missed our SACK.
    ack_state = AckState::Immediate;
    stop_timer(TimerKind::Ack);
    return false;
  }
  received_queue.forget_up_to(new_cumulative_tsn);
  peer_cumulative_tsn = new_cumulative_tsn;
  return true;
}

SctpResult<void> Association::finish_forward_tsn() {
  // The chunk does not say which streams lost unordered data.
  skip_unordered_all_streams(peer_cumulative_tsn);
  return advance_cumulative_tsn(false);
}

SctpResult<void> Association::handle_forward_tsn(const ChunkForwardTsn& chunk) {
  if (!accept_forward_tsn(chunk.new_cumulative_tsn)) return {};
  for (const auto& entry : chunk.streams) skip_ordered_stream(entry.identifier, entry.sequence);
  return finish_forward_tsn();
}

SctpResult<void> Association::handle_i_forward_tsn(const ChunkIForwardTsn& chunk) {
  if (!accept_forward_tsn(chunk.new_cumulative_tsn)) return {};
  for (const auto& entry : chunk.streams) {
    if (entry.unordered) {
      skip_unordered_stream(entry.identifier, chunk.new_cumulative_tsn);
    } else {
      // Without interleaving the low 16 bits of a message id are its SSN.
      skip_ordered_stream(entry.identifier, static_cast<uint16_t>(entry.mid));
    }
  }
  return finish_forward_tsn();
}

void Association::skip_ordered_stream(uint16_t id, uint16_t ssn) {
  // `peer_cumulative_tsn` already holds the skip's new cumulative TSN.
  if (!skip_applies_now(id)) return defer_skip(id, {pending_reset_tsn(id), false, ssn, peer_cumulative_tsn});
  auto it = streams.find(id);
  if (it == streams.end()) return;
  auto& queue = it->second.reassembly;
  const bool was_readable = queue.is_readable();
  queue.skip_ordered_up_to(ssn);
  // A skipped gap can free the complete message behind it.
  if (!was_readable && queue.is_readable()) events.push_back(AssociationEvent::of_stream(StreamEventKind::Readable, id));
}

void Association::skip_unordered_stream(uint16_t id, uint32_t tsn) {
  if (!skip_applies_now(id)) return defer_skip(id, {pending_reset_tsn(id), true, 0, tsn});
  auto it = streams.find(id);
  if (it != streams.end()) it->second.reassembly.skip_unordered_up_to(tsn);
}

void Association::skip_unordered_all_streams(uint32_t tsn) {
  for (auto& [id, stream] : streams) skip_unordered_stream(id, tsn);
}

}  // namespace telvo::sctp
