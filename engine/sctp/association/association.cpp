/*
 * Builds an SCTP association, starts its handshake and ends it, either gracefully or at once.
 * Nothing here touches a socket: methods change the state, queue packets in control_packets, set
 * one-shot flags or push events, and the gathering and polling calls later hand these out. A
 * graceful end moves through the shutdown states as the data queues drain, while both aborts go
 * through close and queue their ABORT afterwards.
 */
#include "engine/sctp/association/association.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/sctp/chunks/chunk_abort.h"
#include "engine/sctp/chunks/chunk_cookie_echo.h"
#include "engine/sctp/pacing/knob.h"
#include "engine/sctp/params/param_supported_extensions.h"

namespace telvo::sctp {
namespace {

// 12-byte common header and 16-byte DATA chunk header.
constexpr uint32_t kPacketOverhead = 28;

}  // namespace

std::string to_string(AssociationState state) {
  switch (state) {
    case AssociationState::Closed: return "Closed";
    case AssociationState::CookieWait: return "CookieWait";
    case AssociationState::CookieEchoed: return "CookieEchoed";
    case AssociationState::Established: return "Established";
    case AssociationState::ShutdownAckSent: return "ShutdownAckSent";
    case AssociationState::ShutdownPending: return "ShutdownPending";
    case AssociationState::ShutdownReceived: return "ShutdownReceived";
    case AssociationState::ShutdownSent: return "ShutdownSent";
  }
  // Reached only by a value outside the enumerators, since each listed case returns.
  return "Unknown";
}

void push_supported_extensions_param(ParamList& params) {
  params.emplace_back(ParamSupportedExtensions({ChunkType::Reconfig, ChunkType::ForwardTsn}));
}

// Both ack points start one below the first TSN, meaning that nothing is acknowledged yet. The
// initial window depends on mtu, which is declared before cwnd and so is already set: a payload
// size of 1200 gives an mtu of 1228, and min(4912, max(2456, 4380)) yields a cwnd of 4380. config
// is dereferenced throughout and must not be null.
Association::Association(const TransportConfigPtr& config, uint32_t max_payload_size_, SocketAddr remote, Side side_,
                         uint32_t local_aid_, uint32_t initial_tsn, std::shared_ptr<RandomSource> random)
    : side(side_),
      local_aid(local_aid_),
      local_port(config->local_port),
      remote_port(config->remote_port),
      remote_address(remote),
      next_tsn(initial_tsn),
      cumulative_tsn_ack_point(initial_tsn - 1),
      advanced_peer_ack_point(initial_tsn - 1),
      rtt_tsn_floor(initial_tsn),
      next_reconfig_rsn(initial_tsn),
      max_payload_size(max_payload_size_),
      mtu(max_payload_size_ + kPacketOverhead),
      receive_buffer_size(config->receive_buffer_size),
      max_outbound_message_size(config->max_outbound_message_size),
      max_inbound_message_size(config->max_inbound_message_size),
      inbound_streams(config->inbound_streams),
      outbound_streams(config->outbound_streams),
      // RFC 4960 section 7.2.1: min(4 * MTU, max(2 * MTU, 4380)).
      cwnd(std::min(4 * mtu, std::max(2 * mtu, uint32_t{4380}))),
      rto_ms(config->rto_initial_ms),
      rto_initial_ms(config->rto_initial_ms),
      rto_min_ms(config->rto_min_ms),
      rto_max_ms(config->rto_max_ms),
      backoff_cap_ms(config->rto_max_ms),
      timed_repair_enabled(sctp_knob_enabled(kKnobTimedRepair)),
      pacing_disabled(!sctp_knob_enabled(kKnobRate)),
      random_(std::move(random)) {
  // Tests the member, because the parameter has already been moved from.
  fatal_unless(random_ != nullptr, "an association needs a random source");
  // Handshake and reset timers share one limit; retransmitted data has its own.
  timer(TimerKind::T1Init).retransmit_limit = config->init_retransmit_limit;
  timer(TimerKind::T1Cookie).retransmit_limit = config->init_retransmit_limit;
  timer(TimerKind::Reconfig).retransmit_limit = config->init_retransmit_limit;
  timer(TimerKind::T3Rtx).retransmit_limit = config->data_retransmit_limit;
}

// The peer's tag is read when the packet is built, so a packet queued earlier keeps the tag known
// at that time.
Packet Association::packet_of(ChunkPtr chunk) const {
  Packet packet{local_port, remote_port, remote_aid, {}};
  packet.chunks.push_back(std::move(chunk));
  return packet;
}

void Association::start_handshake(Instant now) {
  ChunkInit init;
  init.initiate_tag = local_aid;
  init.advertised_receiver_window_credit = receive_buffer_size;
  init.num_outbound_streams = outbound_streams;
  init.num_inbound_streams = inbound_streams;
  init.initial_tsn = next_tsn;
  push_supported_extensions_param(init.params);
  // Stored before send_init, which copies it into the packet and fails without it; this is why the
  // result can be ignored. The stored INIT stays available for sending again.
  pending_init = std::move(init);
  (void)send_init();
  state = AssociationState::CookieWait;
  start_timer(TimerKind::T1Init, now);
}

SctpResult<void> Association::send_init() {
  if (!pending_init) return fail(SctpError::ErrInitNotStoredToSend);
  // Before the INIT-ACK, remote_aid is still 0, which is the tag an INIT needs.
  queue(std::make_unique<ChunkInit>(*pending_init));
  return {};
}

SctpResult<void> Association::send_cookie_echo() {
  if (!cookie_to_echo) return fail(SctpError::ErrCookieEchoNotStoredToSend);
  auto echo = std::make_unique<ChunkCookieEcho>();
  // The cookie is left in place, so the same echo can be queued again.
  echo->cookie = *cookie_to_echo;
  queue(std::move(echo));
  return {};
}

// Succeeds without any change when the association is closed or already shutting down, so a
// repeated call is harmless.
SctpResult<void> Association::shutdown() {
  switch (state) {
    case AssociationState::CookieWait:
    case AssociationState::CookieEchoed: return fail(SctpError::ErrShutdownNonEstablished);
    case AssociationState::Established:
      // Written data that has not left yet is still sent and acknowledged
      // before the SHUTDOWN (RFC 9260 section 9.2).
      state = AssociationState::ShutdownPending;
      // With both data queues empty this moves on to ShutdownSent within the same call; otherwise
      // the state stays ShutdownPending.
      complete_drained_shutdown();
      return {};
    default: return {};
  }
}

// Each branch leaves the state it tests, so a later call cannot raise the same flag again.
void Association::complete_drained_shutdown() {
  if (data_outstanding()) return;
  if (state == AssociationState::ShutdownPending) {
    send_shutdown = true;
    state = AssociationState::ShutdownSent;
  } else if (state == AssociationState::ShutdownReceived) {
    send_shutdown_ack = true;
    state = AssociationState::ShutdownAckSent;
  }
}

// Events already queued are kept, and the terminated event goes in last, after those of the
// streams. remote_aid also survives, so an ABORT can still be addressed afterwards.
void Association::close(CloseReason reason) {
  if (state == AssociationState::Closed) return;
  state = AssociationState::Closed;
  for (size_t i = 0; i < kTimerCount; ++i) stop_timer(static_cast<TimerKind>(i));
  sacks_due.clear();
  // The counters must be read before the streams are cleared.
  for (const auto& [id, stream] : streams) events.push_back(AssociationEvent::stream_removed(stream.statistics()));
  streams.clear();
  streams_to_reset.clear();
  reset_requests_sent.clear();
  reset_request_streams.clear();
  pending_peer_resets.clear();
  closes_awaiting_reset.clear();
  failed_reset_streams.clear();
  removals_ready.clear();
  removals_taken.clear();
  stream_boundaries.clear();
  deferred_skips.clear();
  held_chunks.clear();
  outstanding_reset_rsn.reset();
  resend_reconfig = false;
  // Drops every control packet not yet gathered, so anything the peer should still receive has to
  // be queued after close returns.
  control_packets.clear();
  // The association is finished: its endpoint may stop routing to it. This
  // comes at the close, not at the start of a shutdown, so that the peer's
  // SHUTDOWN-ACK still reaches an association that is shutting down.
  endpoint_notifications.emplace_back();
  events.push_back(AssociationEvent::terminated(reason));
}

void Association::abort_out_of_resource() {
  close(CloseReason::OutOfResource);
  auto abort = std::make_unique<ChunkAbort>();
  abort->error_causes.push_back({ErrorCauseCode{ErrorCauseCode::kOutOfResource}, {}});
  queue(std::move(abort));
}

void Association::abort_user_initiated() {
  if (state == AssociationState::Closed) return;
  const bool peer_known = remote_aid != 0;
  // Built before close, which clears the reset bookkeeping this request is drawn from.
  ChunkPtr resets = peer_known ? reset_request_for_abort() : nullptr;
  close(CloseReason::Ended);
  if (!peer_known) return;
  auto abort = std::make_unique<ChunkAbort>();
  abort->error_causes.push_back({ErrorCauseCode{ErrorCauseCode::kUserInitiatedAbort}, {}});
  // No closed stream is waiting for its reset to leave, so the ABORT travels alone.
  if (!resets) {
    queue(std::move(abort));
    return;
  }
  // Ahead of the ABORT in its own packet, where the peer reads it first
  // (RFC 9260 section 6.10).
  Packet packet = packet_of(std::move(resets));
  packet.chunks.push_back(std::move(abort));
  // Pushed directly, because queue would wrap a single chunk in a packet of its own.
  control_packets.push_back(std::move(packet));
}

}  // namespace telvo::sctp
