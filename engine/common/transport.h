#pragma once
// Transport and TCP-type enumerations of candidates, datagrams and transmits.
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string_view>

namespace telvo {

enum class TransportProtocol : uint8_t { udp = 0, tcp = 1, ssltcp = 2, tls = 3 };
enum class TcpType : uint8_t { active = 0, passive = 1, so = 2 };

// "udp", "tcp", "ssltcp" or "tls".
std::string_view to_string(TransportProtocol p);
// "active", "passive" or "so".
std::string_view to_string(TcpType t);
std::ostream& operator<<(std::ostream& out, TransportProtocol p);
std::ostream& operator<<(std::ostream& out, TcpType t);

// Case-insensitive; the error carries no text of its own (callers report
// "invalid protocol").
struct InvalidTransport {};
std::expected<TransportProtocol, InvalidTransport> parse_transport(std::string_view text);

// Case-insensitive.
struct InvalidTcpType {
  static constexpr std::string_view text = "invalid TCP type (expected: active, passive, or so)";
};
std::expected<TcpType, InvalidTcpType> parse_tcp_type(std::string_view text);

}  // namespace telvo
