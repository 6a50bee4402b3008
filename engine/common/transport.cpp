/*
 * Maps the transport and TCP-type enumerators to fixed lower-case names and back. The parsers
 * compare their input with what to_string returns, so each spelling is kept in one place and
 * printed names parse back to the same value.
 */
#include "engine/common/transport.h"

#include <ostream>

#include "engine/common/text.h"

namespace telvo {

std::string_view to_string(TransportProtocol p) {
  switch (p) {
    case TransportProtocol::udp: return "udp";
    case TransportProtocol::tcp: return "tcp";
    case TransportProtocol::ssltcp: return "ssltcp";
    case TransportProtocol::tls: return "tls";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "udp";
}

std::string_view to_string(TcpType t) {
  switch (t) {
    case TcpType::active: return "active";
    case TcpType::passive: return "passive";
    case TcpType::so: return "so";
  }
  return "active";
}

std::ostream& operator<<(std::ostream& out, TransportProtocol p) { return out << to_string(p); }
std::ostream& operator<<(std::ostream& out, TcpType t) { return out << to_string(t); }

std::expected<TransportProtocol, InvalidTransport> parse_transport(std::string_view text) {
  // A new enumerator must be listed here as well, or it would print but not parse. The whole text
  // must match: "TCP" does, "tcp " does not.
  for (auto p : {TransportProtocol::udp, TransportProtocol::tcp, TransportProtocol::ssltcp, TransportProtocol::tls}) {
    if (ascii_iequals(text, to_string(p))) return p;
  }
  return std::unexpected(InvalidTransport{});
}

std::expected<TcpType, InvalidTcpType> parse_tcp_type(std::string_view text) {
  for (auto t : {TcpType::active, TcpType::passive, TcpType::so}) {
    if (ascii_iequals(text, to_string(t))) return t;
  }
  return std::unexpected(InvalidTcpType{});
}

}  // namespace telvo
