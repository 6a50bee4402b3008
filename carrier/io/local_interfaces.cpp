/*
 * Turns the system's interface list into the addresses that deserve their own socket, and socket
 * addresses into UDP host candidates. Enumeration only records flags; filtering, deduplication,
 * ordering and the cap happen in the selection step, which makes no system call and works on
 * whatever list it is given.
 */
#include "carrier/io/local_interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

namespace telvo::carrier {

std::vector<InterfaceAddress> system_interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    auto address = SocketAddr::from_sockaddr(entry->ifa_addr);  // IPv4 and IPv6 only
    if (!address) continue;
    found.push_back({address->ip(), (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_RUNNING) != 0});
  }
  freeifaddrs(list);
  return found;
}

namespace {

bool worth_a_socket(const IpAddr& ip) {
  const uint8_t* b = ip.octets();
  if (ip.is_unspecified() || ip.is_loopback()) return false;
  if (ip.is_v4()) return (b[0] & 0xf0) != 224 && !(b[0] == 169 && b[1] == 254);
  // The mask compares ten bits, fe80::/10: febf:: gives 0xbf & 0xc0 = 0x80 and is left out, while
  // fec0:: gives 0xc0 and passes.
  return b[0] != 0xff && !(b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

}  // namespace

std::vector<IpAddr> select_interface_addresses(std::span<const InterfaceAddress> found, const IpAddr& primary) {
  std::vector<IpAddr> kept;
  for (const InterfaceAddress& entry : found) {
    if (!entry.up || !entry.running || !worth_a_socket(entry.ip) || entry.ip == primary) continue;
    if (std::find(kept.begin(), kept.end(), entry.ip) == kept.end()) kept.push_back(entry.ip);
  }
  // Sorting must precede the cut, or early IPv6 entries could push IPv4 out: five IPv6 followed by
  // four IPv4 end as the four IPv4 and the first three IPv6.
  std::stable_sort(kept.begin(), kept.end(), [](const IpAddr& a, const IpAddr& b) { return a.is_v4() && b.is_v6(); });
  if (kept.size() > max_interface_addresses) kept.resize(max_interface_addresses);
  return kept;
}

std::vector<Candidate> host_candidates(std::span<const SocketAddr> addresses) {
  std::vector<Candidate> candidates;
  for (const SocketAddr& address : addresses) {
    if (auto candidate = Candidate::host(address, transport_protocol_udp())) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

}  // namespace telvo::carrier
