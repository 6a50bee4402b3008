#pragma once
// The machine's interface addresses that get a carrier socket of their own,
// and the host candidates the carrier offers for its sockets.
#include <span>
#include <vector>

#include "engine/common/candidate.h"
#include "engine/common/socket_addr.h"

namespace telvo::carrier {

// Interface sockets kept beside the primary socket.
inline constexpr size_t max_interface_addresses = 7;

// One enumerated interface address with the flags that matter here.
struct InterfaceAddress {
  IpAddr ip;
  bool up = false;
  bool running = false;
};

// The IPv4 and IPv6 addresses of the machine's interfaces (getifaddrs), in
// enumeration order; empty when enumeration fails.
std::vector<InterfaceAddress> system_interface_addresses();

// The addresses worth a socket: up and running, neither unspecified,
// loopback, multicast, link-local nor the primary address, each once, IPv4
// before IPv6 (enumeration order kept within a family), at most seven.
std::vector<IpAddr> select_interface_addresses(std::span<const InterfaceAddress> found, const IpAddr& primary);

// Host candidates over UDP for the given socket addresses (primary first),
// in order. An address the candidate check refuses (link-local, for one) is
// left out rather than failing the carrier: it still has its other sockets
// and its relays.
std::vector<Candidate> host_candidates(std::span<const SocketAddr> addresses);

}  // namespace telvo::carrier
