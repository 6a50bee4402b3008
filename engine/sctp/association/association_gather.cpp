// Transmit gathering: what the association has to send at this moment, in a
// fixed order (control, resends, fast retransmission, new data, control
// again, SACK, shutdown).
#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_reconfig.h"
#include "engine/sctp/chunks/chunk_shutdown.h"
#include "engine/sctp/chunks/chunk_shutdown_ack.h"

namespace telvo::sctp {
namespace {

// The request sequence number of the first outgoing reset request a packet
// carries.
std::optional<uint32_t> reset_request_rsn(const Packet& packet) {
  for (const auto& chunk : packet.chunks) {
    const auto* reconfig = chunk->as_any<ChunkReconfig>();
    if (!reconfig) continue;
    for (const auto* slot : {&reconfig->param_a, &reconfig->param_b}) {
      if (!*slot) continue;
      if (const auto* request = (**slot)->as_any<ParamOutgoingResetRequest>())
        return request->reconfig_request_sequence_number;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::vector<uint8_t>> Association::gather_outbound(Instant now) {
  std::vector<std::vector<uint8_t>> out;
  if (pacer) pacer->waiting_for_tokens = false;
  gather_outbound_control_packets(now, out);
  switch (state) {
    case AssociationState::Established:
      gather_outbound_data_packets(now, out);
      gather_outbound_fast_retransmission_packets(now, out);
      abandon_expired_chunks(now);
      gather_outbound_new_data_packets(now, out);
      send_reset_request(now, out);
      gather_outbound_control_packets(now, out);
      gather_outbound_sack_packets(out);
      gather_outbound_forward_tsn_packets(now, out);
      break;
    case AssociationState::ShutdownPending:
    case AssociationState::ShutdownReceived:
    case AssociationState::ShutdownSent:
      gather_outbound_data_packets(now, out);
      gather_outbound_fast_retransmission_packets(now, out);
      // Data written before the shutdown still leaves (RFC 9260 section 9.2).
      abandon_expired_chunks(now);
      gather_outbound_new_data_packets(now, out);
      gather_outbound_sack_packets(out);
      gather_outbound_forward_tsn_packets(now, out);
      // The last pending message may have expired instead of leaving.
      complete_drained_shutdown();
      gather_outbound_shutdown_packets(now, out);
      break;
    case AssociationState::ShutdownAckSent: gather_outbound_shutdown_packets(now, out); break;
    default: break;
  }
  return out;
}

void Association::gather_outbound_control_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  if (!control_packets.empty()) {
    auto taken = std::exchange(control_packets, {});
    // A reset request kept back keeps every later one back: they leave in order.
    bool holding = false;
    for (auto& packet : taken) {
      // A closed association follows no request: the one an abort takes
      // along is never answered.
      const auto rsn = state == AssociationState::Closed ? std::nullopt : reset_request_rsn(packet);
      if (!rsn) {
        if (auto bytes = packet.marshal()) out.push_back(std::move(*bytes));
        continue;
      }
      if (holding || reset_request_must_wait(*rsn)) {
        holding = true;
        control_packets.push_back(std::move(packet));
        continue;
      }
      // A stored request leaves with the TSN of the last DATA sent before it.
      std::optional<Packet> refreshed;
      if (auto stored = reset_requests_sent.find(*rsn); stored != reset_requests_sent.end()) {
        stored->second.sender_last_tsn = next_tsn - 1;
        auto chunk = std::make_unique<ChunkReconfig>();
        chunk->param_a.emplace(stored->second);
        refreshed = packet_of(std::move(chunk));
      }
      if (auto bytes = (refreshed ? *refreshed : packet).marshal()) {
        out.push_back(std::move(*bytes));
        outstanding_reset_rsn = *rsn;
      } else {
        holding = true;
        control_packets.push_back(std::move(packet));
      }
    }
  }
  if (outstanding_reset_rsn) start_timer_if_idle(TimerKind::Reconfig, now);
}

void Association::gather_outbound_shutdown_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  if (send_shutdown && state == AssociationState::ShutdownSent) {
    send_shutdown = false;
    auto chunk = std::make_unique<ChunkShutdown>();
    chunk->cumulative_tsn_ack = peer_cumulative_tsn;
    if (auto bytes = packet_of(std::move(chunk)).marshal()) out.push_back(std::move(*bytes));
    start_timer(TimerKind::T2Shutdown, now);
  } else if (send_shutdown_ack && state == AssociationState::ShutdownAckSent) {
    send_shutdown_ack = false;
    if (auto bytes = packet_of(std::make_unique<ChunkShutdownAck>()).marshal()) out.push_back(std::move(*bytes));
    start_timer(TimerKind::T2Shutdown, now);
  }
}

}  // namespace telvo::sctp
