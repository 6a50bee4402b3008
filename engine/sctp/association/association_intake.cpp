// Packet intake: the four-way handshake, heartbeats, ABORT and ERROR, and the
// shutdown sequence (RFC 4960 sections 5, 8.3, 9).
#include <algorithm>
#include <type_traits>

#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_abort.h"
#include "engine/sctp/chunks/chunk_cookie_ack.h"
#include "engine/sctp/chunks/chunk_cookie_echo.h"
#include "engine/sctp/chunks/chunk_error.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/chunks/chunk_heartbeat.h"
#include "engine/sctp/chunks/chunk_heartbeat_ack.h"
#include "engine/sctp/chunks/chunk_iforward_tsn.h"
#include "engine/sctp/chunks/chunk_payload_data.h"
#include "engine/sctp/chunks/chunk_reconfig.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "engine/sctp/chunks/chunk_shutdown.h"
#include "engine/sctp/chunks/chunk_shutdown_ack.h"
#include "engine/sctp/chunks/chunk_shutdown_complete.h"
#include "engine/sctp/params/param_heartbeat_info.h"
#include "engine/sctp/params/param_state_cookie.h"
#include "engine/sctp/params/param_supported_extensions.h"

namespace telvo::sctp {
namespace {

constexpr size_t kCookieSize = 32;
constexpr Duration kDelayedAck = std::chrono::milliseconds(200);
// SACKs built at intake before one gathering sends them; later packets of
// the same batch share the gathering's own SACK. Four SACKs per batch give
// every gap in it the three miss indications of a fast retransmission and
// survive a lost SACK, while the sender's work per SACK, which grows with
// the flight, stays bounded per batch.
constexpr size_t kSacksBeforeGathering = 3;

// The record of a chunk whose type byte the dispatch has read: each type
// has one record class.
template <class T>
const T& record(const Chunk& chunk) {
  return static_cast<const T&>(chunk);
}

bool is_handshake_state(AssociationState s) {
  return s == AssociationState::Closed || s == AssociationState::CookieWait || s == AssociationState::CookieEchoed;
}

}  // namespace

void Association::handle_packet(const PacketPreview& preview, Instant now) {
  // A packet of DATA alone, the bulk of a transfer, is cut into a list kept
  // for the next one, without a record on the heap for each chunk.
  if (preview.first_chunk_type == ChunkType::PayloadData) {
    auto data = Packet::unmarshal_data_chunks(preview.chunk_bytes, intake_data_);
    if (!data) return;
    if (*data) {
      if (Packet::check_ports(preview.source_port, preview.destination_port)) {
        const Packet header{preview.source_port, preview.destination_port, preview.verification_tag, {}};
        handle_chunks(header, intake_data_, now);
      }
      // The slices would keep the datagram alive until the next packet.
      intake_data_.clear();
      return;
    }
    intake_data_.clear();
  }
  auto chunks = Packet::unmarshal_chunks(preview.chunk_bytes);
  if (!chunks) return;
  Packet packet{preview.source_port, preview.destination_port, preview.verification_tag, std::move(*chunks)};
  if (!packet.check()) return;
  handle_checked_packet(packet, now);
}

void Association::handle_checked_packet(const Packet& packet, Instant now) { handle_chunks(packet, packet.chunks, now); }

template <class Chunks>
void Association::handle_chunks(const Packet& header, const Chunks& chunks, Instant now) {
  ack_delay_requested = false;
  ack_now_requested = false;
  const bool gap_before = !received_queue.empty();
  for (const auto& element : chunks) {
    const Chunk& chunk = [&]() -> const Chunk& {
      if constexpr (std::is_same_v<std::decay_t<decltype(element)>, ChunkPtr>) {
        return *element;
      } else {
        return element;
      }
    }();
    auto valid = chunk.check();
    auto flow = valid ? handle_chunk(header, chunk, now) : std::unexpected(valid.error());
    if (!flow) {
      // A chunk that fails ends the packet and the association. The error
      // itself goes nowhere (RFC 4960 leaves the choice to the receiver).
      if (flow.error().kind() == SctpError::ErrReceiveBufferExhausted) {
        abort_out_of_resource();
      } else {
        close(CloseReason::Ended);
      }
      return;
    }
    if (*flow == Flow::Stop) return;
  }
  // A packet that ended the association (SHUTDOWN-COMPLETE after DATA), or
  // DATA before any handshake, leaves nothing to acknowledge: a Closed
  // association runs no timer.
  if (state == AssociationState::Closed) return;
  // Data that fills the last gap is acknowledged at once (RFC 9260 section
  // 6.7), or the sender learns of its repair 200 ms late.
  if (ack_delay_requested && gap_before && received_queue.empty()) ack_now_requested = true;
  if (ack_now_requested) {
    ack_state = AckState::Immediate;
    stop_timer(TimerKind::Ack);
    // The SACK is built as this packet leaves the queue, not at the next
    // gathering: the first packets of a batch read at once are then
    // acknowledged every second packet, and every packet while a gap is
    // open (RFC 9260 section 6.2). One SACK for the whole batch gave the
    // sender one miss indication where it needs three, and one lost SACK
    // left a small window waiting for T3-rtx.
    if (acknowledges_data() && sacks_due.size() < kSacksBeforeGathering) gather_outbound_sack_packets(sacks_due);
  } else if (ack_delay_requested) {
    ack_state = AckState::Delayed;
    timer(TimerKind::Ack).deadline = now + kDelayedAck;
  }
}

SctpResult<Association::Flow> Association::handle_chunk(const Packet& packet, const Chunk& chunk, Instant now) {
  switch (chunk.type()) {
    case ChunkType::Init: {
      auto done = handle_init(packet, record<ChunkInit>(chunk));
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::InitAck: {
      auto done = handle_init_ack(packet, record<ChunkInit>(chunk), now);
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::Abort:
      // RFC 4960 section 8.5.1: the ABORT ends the association; whatever
      // else the packet carries belongs to an association that is gone.
      close(CloseReason::Ended);
      return Flow::Stop;
    case ChunkType::Error: {
      const auto& error = record<ChunkError>(chunk);
      std::string causes;
      for (const auto& cause : error.error_causes) {
        causes += '(';
        causes += cause.to_string();
        causes += ')';
      }
      return std::unexpected(SctpError::abort_chunk(std::move(causes)));
    }
    case ChunkType::Heartbeat: handle_heartbeat(record<ChunkHeartbeat>(chunk)); return Flow::Continue;
    case ChunkType::CookieEcho: handle_cookie_echo(record<ChunkCookieEcho>(chunk)); return Flow::Continue;
    case ChunkType::CookieAck:
      if (state == AssociationState::CookieEchoed) {
        stop_timer(TimerKind::T1Cookie);
        cookie_to_echo.reset();
        enter_established();
      }
      return Flow::Continue;
    case ChunkType::PayloadData: {
      auto done = receive_data_chunk(record<ChunkPayloadData>(chunk));
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::Sack: {
      auto done = handle_sack(record<ChunkSelectiveAck>(chunk), now);
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::ForwardTsn: {
      auto done = handle_forward_tsn(record<ChunkForwardTsn>(chunk));
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::IForwardTsn: {
      auto done = handle_i_forward_tsn(record<ChunkIForwardTsn>(chunk));
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::Reconfig: {
      auto done = handle_reconfig(record<ChunkReconfig>(chunk));
      if (!done) return std::unexpected(done.error());
      return Flow::Continue;
    }
    case ChunkType::Shutdown: handle_shutdown(); return Flow::Continue;
    case ChunkType::ShutdownAck: handle_shutdown_ack(); return Flow::Continue;
    case ChunkType::ShutdownComplete: handle_shutdown_complete(); return Flow::Continue;
    default: return fail(SctpError::ErrChunkTypeUnhandled);
  }
}

void Association::enter_established() {
  events.push_back(AssociationEvent::connected());
  state = AssociationState::Established;
  handshake_completed = true;
}

SctpResult<void> Association::handle_init(const Packet& packet, const ChunkInit& init) {
  if (!is_handshake_state(state)) {
    // A copy of the peer's own INIT that the network delayed or duplicated
    // past the handshake: it carries the tag we already hold. Closing on it
    // would let one stale datagram end a working association.
    if (init.initiate_tag == remote_aid) return {};
    return fail(SctpError::ErrHandleInitState);
  }
  inbound_streams = std::min(inbound_streams, init.num_inbound_streams);
  outbound_streams = std::min(outbound_streams, init.num_outbound_streams);
  remote_aid = init.initiate_tag;
  local_port = packet.destination_port;
  remote_port = packet.source_port;
  handle_init_params(init.initial_tsn, init.advertised_receiver_window_credit, init.params);
  if (!issued_cookie) {
    std::vector<uint8_t> cookie(kCookieSize);
    random_->fill(cookie);
    issued_cookie = SharedBytes(std::move(cookie));
  }
  auto ack = std::make_unique<ChunkInit>();
  ack->is_ack = true;
  ack->initiate_tag = local_aid;
  ack->advertised_receiver_window_credit = receive_buffer_size;
  ack->num_outbound_streams = outbound_streams;
  ack->num_inbound_streams = inbound_streams;
  ack->initial_tsn = next_tsn;
  ack->params.emplace_back(ParamStateCookie(*issued_cookie));
  push_supported_extensions_param(ack->params);
  queue(std::move(ack));
  return {};
}

SctpResult<void> Association::handle_init_ack(const Packet& packet, const ChunkInit& init, Instant now) {
  if (state != AssociationState::CookieWait) return {};
  // An INIT-ACK for other ports belongs to no handshake of ours: nothing of
  // it is applied, not even its tag.
  if (packet.destination_port != local_port || packet.source_port != remote_port) return {};
  inbound_streams = std::min(inbound_streams, init.num_inbound_streams);
  outbound_streams = std::min(outbound_streams, init.num_outbound_streams);
  const ParamStateCookie* cookie = nullptr;
  for (const auto& param : init.params) {
    if ((cookie = param->as_any<ParamStateCookie>())) break;
  }
  if (!cookie) return fail(SctpError::ErrInitAckNoCookie);
  remote_aid = init.initiate_tag;
  handle_init_params(init.initial_tsn, init.advertised_receiver_window_credit, init.params);
  stop_timer(TimerKind::T1Init);
  pending_init.reset();
  cookie_to_echo = SharedBytes::copy_of(cookie->cookie);
  if (auto sent = send_cookie_echo(); !sent) return sent;
  start_timer(TimerKind::T1Cookie, now);
  state = AssociationState::CookieEchoed;
  return {};
}

void Association::handle_init_params(uint32_t initial_tsn, uint32_t a_rwnd, const ParamList& params) {
  peer_cumulative_tsn = initial_tsn - 1;
  peer_last_rsn = initial_tsn - 1;
  rwnd = a_rwnd;
  ssthresh = a_rwnd;
  for (const auto& param : params) {
    const auto* ext = param->as_any<ParamSupportedExtensions>();
    if (ext && std::ranges::find(ext->chunk_types, ChunkType::ForwardTsn) != ext->chunk_types.end())
      peer_supports_forward_tsn = true;
  }
}

void Association::handle_cookie_echo(const ChunkCookieEcho& echo) {
  if (!issued_cookie || !(echo.cookie == *issued_cookie)) return;
  if (is_handshake_state(state)) {
    stop_timer(TimerKind::T1Init);
    pending_init.reset();
    stop_timer(TimerKind::T1Cookie);
    cookie_to_echo.reset();
    enter_established();
    queue(std::make_unique<ChunkCookieAck>());
  } else if (state == AssociationState::Established) {
    // RFC 4960 section 5.2.4: our COOKIE-ACK was lost; answer again.
    queue(std::make_unique<ChunkCookieAck>());
  }
}

void Association::handle_heartbeat(const ChunkHeartbeat& heartbeat) {
  if (heartbeat.params.empty()) return;
  const auto* info = heartbeat.params.front()->as_any<ParamHeartbeatInfo>();
  if (!info) return;
  auto ack = std::make_unique<ChunkHeartbeatAck>();
  ack->params.emplace_back(*info);
  queue(std::move(ack));
}

void Association::handle_shutdown() {
  if (state == AssociationState::ShutdownSent) {
    send_shutdown_ack = true;
    state = AssociationState::ShutdownAckSent;
  } else if (state == AssociationState::Established) {
    state = AssociationState::ShutdownReceived;
    complete_drained_shutdown();
  }
}

void Association::handle_shutdown_ack() {
  if (state != AssociationState::ShutdownSent && state != AssociationState::ShutdownAckSent) return;
  // RFC 4960 section 9.2: answer with SHUTDOWN-COMPLETE and remove the
  // association. The answer is queued after the close, which empties the
  // control queue.
  close(CloseReason::Ended);
  queue(std::make_unique<ChunkShutdownComplete>());
}

void Association::handle_shutdown_complete() {
  if (state != AssociationState::ShutdownAckSent) return;
  close(CloseReason::Ended);
}

}  // namespace telvo::sctp
