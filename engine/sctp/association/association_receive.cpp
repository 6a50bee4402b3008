// The receive path: DATA intake against the receive window, the cumulative
// TSN, stall detection and the SACK (RFC 4960 sections 6.2 and 6.9).
#include <algorithm>

#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

// Common header, SACK header and fixed fields.
constexpr size_t kSackOverhead = 12 + 16;

// The free receive buffer, by what the association itself holds.
uint32_t buffer_credit(const Association& a) {
  uint32_t waiting = 0;
  for (const auto& [id, stream] : a.streams) waiting += static_cast<uint32_t>(stream.reassembly.byte_total());
  for (const auto& [tsn, chunk] : a.held_chunks) waiting += static_cast<uint32_t>(chunk.user_data.size());
  return waiting >= a.receive_buffer_size ? 0 : a.receive_buffer_size - waiting;
}

}  // namespace

uint32_t Association::receive_window_credit() const {
  const uint32_t free = buffer_credit(*this);
  return free > application_held_bytes ? free - application_held_bytes : 0;
}

void Association::set_application_held(uint32_t bytes) {
  application_held_bytes = bytes;
  if (state == AssociationState::Established) update_receive_window();
}

void Association::update_receive_window() {
  if (advertised_window >= mtu || receive_window_credit() < mtu) return;
  ack_state = AckState::Immediate;
  stop_timer(TimerKind::Ack);
}

bool Association::is_receive_stalled() const {
  // What the application holds it will give back: only a buffer filled by
  // data that no one can read stalls the association.
  if (buffer_credit(*this) != 0 || !received_queue.empty()) return false;
  bool holds = !held_chunks.empty();
  for (const auto& [id, stream] : streams) {
    if (stream.reassembly.byte_total() != 0) holds = true;
    if ((stream.state & AssociationStream::kReadable) && stream.reassembly.is_readable()) return false;
  }
  return holds;
}

SctpResult<void> Association::receive_data_chunk(const ChunkPayloadData& d) {
  ++data_chunks_received;
  const bool duplicate = !serial_after(d.tsn, peer_cumulative_tsn) || received_queue.contains(d.tsn);
  if (duplicate) {
    ++duplicate_tsns_received;
    received_queue.add_duplicate(d.tsn);
    // A duplicate means a SACK went missing or a resend came too early: the
    // sender hears of it at once (RFC 9260 section 6.2).
    return advance_cumulative_tsn(true);
  }
  if (must_hold_chunk(d)) {
    if (auto held = hold_data_chunk(d); !held) return held;
    return advance_cumulative_tsn(d.immediate_sack);
  }
  if (!streams.contains(d.stream_identifier) && !open_stream(d.stream_identifier, true)) return {};
  if (!window_takes(d)) return advance_cumulative_tsn(d.immediate_sack);
  if (auto delivered = deliver_data_chunk(d); !delivered) return delivered;
  if (d.tsn == peer_cumulative_tsn + 1 && received_queue.empty() && held_chunks.empty() && deferred_skips.empty() &&
      pending_peer_resets.empty()) {
    // The next TSN with nothing waiting above it and no held chunk, skip or
    // reset that a step of the cumulative TSN could release: it moves on at
    // once instead of through a stay in the queue.
    ++peer_cumulative_tsn;
  } else {
    received_queue.push(d, peer_cumulative_tsn);
  }
  refresh_stream_readability(d.stream_identifier);
  return advance_cumulative_tsn(d.immediate_sack);
}

SctpResult<void> Association::advance_cumulative_tsn(bool immediate_sack) {
  // A FORWARD-TSN may have passed a pending peer reset's last TSN already.
  if (auto done = perform_ready_peer_resets(); !done) return done;
  while (auto chunk = received_queue.pop(peer_cumulative_tsn + 1)) {
    ++peer_cumulative_tsn;
    if (auto done = perform_ready_peer_resets(); !done) return done;
    if (auto done = release_held_chunk(chunk->tsn); !done) return done;
  }
  if (!deferred_skips.empty()) {
    std::vector<uint16_t> ids;
    for (const auto& [id, skips] : deferred_skips) ids.push_back(id);
    for (uint16_t id : ids) refresh_stream_readability(id);
  }
  if (is_receive_stalled()) return fail(SctpError::ErrReceiveBufferExhausted);
  schedule_ack(immediate_sack);
  return {};
}

void Association::schedule_ack(bool immediate_sack) {
  if (!received_queue.empty() || immediate_sack || ack_state == AckState::Immediate) {
    ack_now_requested = true;
  } else if (ack_state == AckState::Idle) {
    ack_delay_requested = true;
  } else {
    ack_now_requested = true;
  }
}

bool Association::acknowledges_data() const {
  return state == AssociationState::Established || state == AssociationState::ShutdownPending ||
         state == AssociationState::ShutdownReceived || state == AssociationState::ShutdownSent;
}

void Association::gather_outbound_sack_packets(std::vector<std::vector<uint8_t>>& out) {
  if (&out != &sacks_due) {
    for (auto& bytes : sacks_due) out.push_back(std::move(bytes));
    sacks_due.clear();
  }
  if (ack_state != AckState::Immediate) return;
  ack_state = AckState::Idle;
  auto sack = std::make_unique<ChunkSelectiveAck>();
  sack->cumulative_tsn_ack = peer_cumulative_tsn;
  sack->advertised_receiver_window_credit = receive_window_credit();
  advertised_window = sack->advertised_receiver_window_credit;
  for (uint32_t tsn : received_queue.sorted_tsns()) {
    const uint32_t d = tsn - peer_cumulative_tsn;
    if (d == 0 || d >= 65536) continue;
    auto& blocks = sack->gap_ack_blocks;
    if (!blocks.empty() && blocks.back().end + 1u == d) {
      blocks.back().end = static_cast<uint16_t>(d);
    } else {
      blocks.push_back({static_cast<uint16_t>(d), static_cast<uint16_t>(d)});
    }
  }
  sack->duplicate_tsn = received_queue.take_duplicates();
  // A SACK must fit one packet: the duplicate reports go first, then the
  // highest gap blocks (the cumulative TSN and the low blocks matter most).
  const size_t room = mtu > kSackOverhead ? (mtu - kSackOverhead) / 4 : 0;
  if (sack->gap_ack_blocks.size() + sack->duplicate_tsn.size() > room) {
    sack->duplicate_tsn.resize(room > sack->gap_ack_blocks.size() ? room - sack->gap_ack_blocks.size() : 0);
    if (sack->gap_ack_blocks.size() > room) sack->gap_ack_blocks.resize(room);
  }
  if (auto bytes = packet_of(std::move(sack)).marshal()) out.push_back(std::move(*bytes));
}

}  // namespace telvo::sctp
