#pragma once
// IP addresses and socket addresses as plain values (no sockets here).
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace telvo {

class IpAddr {
 public:
  enum class Family : uint8_t { V4 = 0, V6 = 1 };

  IpAddr() = default;  // 0.0.0.0
  static IpAddr v4(std::array<uint8_t, 4> octets);
  static IpAddr v6(std::array<uint8_t, 16> octets);
  static IpAddr unspecified(Family family);
  // An IPv4 or IPv6 literal (no brackets, no host names, no zone).
  static std::optional<IpAddr> parse(std::string_view text);

  Family family() const { return family_; }
  bool is_v4() const { return family_ == Family::V4; }
  bool is_v6() const { return family_ == Family::V6; }
  // 4 or 16 bytes, network order.
  const uint8_t* octets() const { return bytes_.data(); }
  size_t octet_count() const { return is_v4() ? 4 : 16; }
  bool is_unspecified() const;
  bool is_loopback() const;

  // Dotted quad, or the compressed IPv6 form without brackets.
  std::string to_string() const;

  bool operator==(const IpAddr&) const = default;
  bool operator<(const IpAddr& o) const {
    return family_ != o.family_ ? family_ < o.family_ : bytes_ < o.bytes_;
  }

 private:
  Family family_ = Family::V4;
  std::array<uint8_t, 16> bytes_{};  // IPv4 uses the first four
};

class SocketAddr {
 public:
  SocketAddr() = default;
  SocketAddr(IpAddr ip, uint16_t port) : ip_(ip), port_(port) {}
  // "1.2.3.4:5" or "[::1]:5".
  static std::optional<SocketAddr> parse(std::string_view text);
  static std::optional<SocketAddr> from_sockaddr(const sockaddr* sa);

  const IpAddr& ip() const { return ip_; }
  uint16_t port() const { return port_; }
  void set_port(uint16_t port) { port_ = port; }
  bool is_v4() const { return ip_.is_v4(); }
  bool is_v6() const { return ip_.is_v6(); }

  // Fills `out` and returns the length to pass to the socket call.
  unsigned to_sockaddr(sockaddr_storage& out) const;
  std::string to_string() const;

  bool operator==(const SocketAddr&) const = default;
  bool operator<(const SocketAddr& o) const { return ip_ == o.ip_ ? port_ < o.port_ : ip_ < o.ip_; }

 private:
  IpAddr ip_;
  uint16_t port_ = 0;
};

std::ostream& operator<<(std::ostream& out, const IpAddr& ip);
std::ostream& operator<<(std::ostream& out, const SocketAddr& addr);

}  // namespace telvo

template <>
struct std::hash<telvo::IpAddr> {
  size_t operator()(const telvo::IpAddr& ip) const noexcept {
    size_t h = static_cast<size_t>(ip.family());
    for (size_t i = 0; i < ip.octet_count(); ++i) h = h * 131 + ip.octets()[i];
    return h;
  }
};
template <>
struct std::hash<telvo::SocketAddr> {
  size_t operator()(const telvo::SocketAddr& a) const noexcept {
    return std::hash<telvo::IpAddr>{}(a.ip()) * 65599 + a.port();
  }
};
