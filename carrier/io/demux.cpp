/*
 * Routes datagrams between sockets, TURN clients and the engine by comparing addresses. On the way
 * in, relayed data is given the client's relayed address as its destination; on the way out,
 * way_out recognises that same address as a source and picks the client again.
 */
#include "carrier/io/demux.h"

namespace telvo::carrier {

Demuxed demultiplex(std::span<TurnClient> clients, const SocketAddr& primary_local, bool relay_only,
                    const SocketAddr& local, const SocketAddr& source, std::span<const uint8_t> bytes,
                    Instant received) {
  if (local == primary_local) {
    for (TurnClient& client : clients) {
      if (client.server() != source) continue;
      const TurnReceived answer = client.handle_message(bytes, received);
      switch (answer.kind) {
        // Several clients may share one server address, so a refusal moves on to the next client
        // instead of ending the search.
        case TurnReceived::Kind::NotMine: continue;
        case TurnReceived::Kind::Consumed: return {Demuxed::Kind::Consumed, {}, {}, {}};
        case TurnReceived::Kind::Relayed:
          if (!client.relayed()) return {};
          return {Demuxed::Kind::Engine, answer.peer, *client.relayed(), answer.payload};
      }
    }
  }
  if (relay_only) return {};
  return {Demuxed::Kind::Engine, source, local, bytes};
}

WayOut way_out(const SocketAddr& source, const SocketAddr& primary_local, std::span<const HostSocket> interfaces,
               std::span<const TurnClient> clients) {
  if (source == primary_local) return {WayOut::Kind::Primary, 0};
  for (size_t i = 0; i < interfaces.size(); ++i) {
    if (interfaces[i].local == source) return {WayOut::Kind::Host, i};
  }
  for (size_t i = 0; i < clients.size(); ++i) {
    // The index counts within the span passed in, so the caller must apply it to the same sequence
    // of clients.
    if (clients[i].relayed() == source) return {WayOut::Kind::Relay, i};
  }
  return {};
}

}  // namespace telvo::carrier
