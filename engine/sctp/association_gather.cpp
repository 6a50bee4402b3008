// Transmit gathering: what the association has to send at this moment, in a
// fixed order (control, resends, fast retransmission, new data, control
// again, SACK, shutdown).
#include "engine/sctp/association.h"
#include "engine/sctp/chunk_shutdown.h"
#include "engine/sctp/chunk_shutdown_ack.h"

namespace telvo::sctp {

std::vector<std::vector<uint8_t>> Association::gather_outbound(Instant now) {
  std::vector<std::vector<uint8_t>> out;
  if (pacer) pacer->waiting_for_tokens = false;
  gather_outbound_control_packets(out);
  switch (state) {
    case AssociationState::Established:
      gather_outbound_data_packets(now, out);
      gather_outbound_fast_retransmission_packets(now, out);
      abandon_expired_chunks(now);
      gather_outbound_new_data_packets(now, out);
      gather_outbound_control_packets(out);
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

void Association::gather_outbound_control_packets(std::vector<std::vector<uint8_t>>& out) {
  while (!control_packets.empty()) {
    // Every chunk queued here was built by this side and always encodes.
    if (auto bytes = control_packets.front().marshal()) out.push_back(std::move(*bytes));
    control_packets.pop_front();
  }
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
