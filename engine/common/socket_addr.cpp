/*
 * Converts IP addresses and ports between text, socket structures and plain values.
 * SocketAddr::parse splits off the port and leaves the host to IpAddr::parse, which relies on
 * inet_pton. Address bytes stay in network order throughout, while ports are swapped only where a
 * socket structure is read or written. An IPv4 value leaves its last twelve bytes zero, which
 * matters because equality and ordering compare all sixteen.
 */
#include "engine/common/socket_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <ostream>

namespace telvo {

IpAddr IpAddr::v4(std::array<uint8_t, 4> octets) {
  IpAddr ip;
  ip.family_ = Family::V4;
  std::memcpy(ip.bytes_.data(), octets.data(), 4);
  return ip;
}

IpAddr IpAddr::v6(std::array<uint8_t, 16> octets) {
  IpAddr ip;
  ip.family_ = Family::V6;
  ip.bytes_ = octets;
  return ip;
}

IpAddr IpAddr::unspecified(Family family) { return family == Family::V4 ? v4({}) : v6({}); }

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  // inet_pton stops at a NUL, which would let trailing bytes through.
  if (text.size() > 45 || text.find('\0') != std::string_view::npos) return std::nullopt;
  // Room for the 45 characters admitted above plus the terminator that inet_pton needs, as a
  // string_view need not end in one.
  char buf[46];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = 0;
  std::array<uint8_t, 16> b{};
  if (inet_pton(AF_INET, buf, b.data()) == 1) return v4({b[0], b[1], b[2], b[3]});
  if (inet_pton(AF_INET6, buf, b.data()) == 1) return v6(b);
  return std::nullopt;
}

bool IpAddr::is_unspecified() const {
  for (size_t i = 0; i < octet_count(); ++i) {
    if (bytes_[i] != 0) return false;
  }
  return true;
}

bool IpAddr::is_loopback() const {
  if (is_v4()) return bytes_[0] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return bytes_[15] == 1;
}

std::string IpAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes_.data(), buf, sizeof buf);
  return buf;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  std::string_view host, port;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // In "[::1]:5" the bracket closes at index 4, so the host is the three characters from index 1
    // and the port starts at index 6. A bare "[::1]" ends at the bracket and is refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    auto ip = IpAddr::parse(host);
    if (!ip || !ip->is_v6()) return std::nullopt;
  } else {
    // Without brackets the last colon splits the text, so "::1:5" would read as host ::1 and port
    // 5. The family check below refuses that ambiguous form.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  auto ip = IpAddr::parse(host);
  if (!ip || (ip->is_v6() && text.front() != '[')) return std::nullopt;
  uint16_t p = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The 16-bit target makes from_chars report 65536 as out of range. It stops quietly at the first
  // non-digit, so the end pointer must be checked to refuse "80x".
  if (ec != std::errc() || ptr != port.data() + port.size() || port.empty()) return std::nullopt;
  return SocketAddr(*ip, p);
}

// The caller must supply the complete structure for the family it names, because no length is
// passed. Only address and port are taken, so an IPv6 scope id or flow label does not survive.
std::optional<SocketAddr> SocketAddr::from_sockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  if (sa->sa_family == AF_INET) {
    sockaddr_in in;
    std::memcpy(&in, sa, sizeof in);
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), &in.sin_addr, 4);
    return SocketAddr(IpAddr::v4(b), ntohs(in.sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sa, sizeof in6);
    std::array<uint8_t, 16> b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    return SocketAddr(IpAddr::v6(b), ntohs(in6.sin6_port));
  }
  return std::nullopt;
}

// The returned length is that of the family's own structure, not of the larger storage, whose
// remaining bytes are zeroed.
unsigned SocketAddr::to_sockaddr(sockaddr_storage& out) const {
  std::memset(&out, 0, sizeof out);
  if (is_v4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port_);
    std::memcpy(&in.sin_addr, ip_.octets(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port_);
  std::memcpy(&in6.sin6_addr, ip_.octets(), 16);
  std::memcpy(&out, &in6, sizeof in6);
  return sizeof in6;
}

std::string SocketAddr::to_string() const {
  // Appended piece by piece: GCC 12 warns, wrongly, of overlapping copies in
  // a literal put in front of a temporary string.
  std::string out;
  if (!is_v4()) out += '[';
  out += ip_.to_string();
  out += is_v4() ? ":" : "]:";
  out += std::to_string(port_);
  return out;
}

std::ostream& operator<<(std::ostream& out, const IpAddr& ip) { return out << ip.to_string(); }
std::ostream& operator<<(std::ostream& out, const SocketAddr& addr) { return out << addr.to_string(); }

}  // namespace telvo
