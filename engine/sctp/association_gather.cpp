// Transmit gathering: what the association has to send at this moment.
#include "engine/sctp/association.h"
#include "engine/sctp/chunk_shutdown.h"
#include "engine/sctp/chunk_shutdown_ack.h"

namespace telvo::sctp {

std::vector<std::vector<uint8_t>> Association::gather_outbound(Instant now) {
  std::vector<std::vector<uint8_t>> out;
  auto emit = [&out](const Packet& packet) {
    // Every chunk queued here was built by this side and always encodes.
    if (auto bytes = packet.marshal()) out.push_back(std::move(*bytes));
  };
  while (!control_packets.empty()) {
    emit(control_packets.front());
    control_packets.pop_front();
  }
  if (send_shutdown && state == AssociationState::ShutdownSent) {
    send_shutdown = false;
    auto chunk = std::make_unique<ChunkShutdown>();
    chunk->cumulative_tsn_ack = peer_cumulative_tsn;
    emit(packet_of(std::move(chunk)));
    start_timer(TimerKind::T2Shutdown, now);
  }
  if (send_shutdown_ack && state == AssociationState::ShutdownAckSent) {
    send_shutdown_ack = false;
    emit(packet_of(std::make_unique<ChunkShutdownAck>()));
    start_timer(TimerKind::T2Shutdown, now);
  }
  return out;
}

}  // namespace telvo::sctp
