#pragma once
// Which part of the carrier a received datagram belongs to, and which way an
// outgoing one leaves. Only the primary socket talks to STUN/TURN servers,
// so only what arrives there is offered to the TURN clients; everything
// else (or what no client claims) is the engine's, unless the carrier is
// relay-only, when nothing that came directly may reach the engine.
#include <cstddef>
#include <span>

#include "carrier/io/host_socket.h"
#include "carrier/turn/turn_client.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"

namespace telvo::carrier {

// The decision on one received datagram.
struct Demuxed {
  enum class Kind : uint8_t {
    Consumed,  // a TURN/STUN client took it: pump the engine for its news
    Engine,    // give `payload` to the engine from `source` to `destination`
    Dropped,
  };
  Kind kind = Kind::Dropped;
  SocketAddr source;
  SocketAddr destination;
  std::span<const uint8_t> payload;
};

// `local` is the address of the socket it arrived on. Relayed data comes out
// with its true source (the peer) and destination (the relayed address),
// its payload a view into `bytes`.
Demuxed demultiplex(std::span<TurnClient> clients, const SocketAddr& primary_local, bool relay_only,
                    const SocketAddr& local, const SocketAddr& source, std::span<const uint8_t> bytes,
                    Instant received);

// The way out for an engine datagram, by its source address.
struct WayOut {
  enum class Kind : uint8_t { Primary, Host, Relay, None };
  Kind kind = Kind::None;
  size_t index = 0;  // Host: the interface socket; Relay: the TURN client
};
WayOut way_out(const SocketAddr& source, const SocketAddr& primary_local, std::span<const HostSocket> interfaces,
               std::span<const TurnClient> clients);

}  // namespace telvo::carrier
