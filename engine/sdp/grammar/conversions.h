#pragma once
// The value conversions of the SDP grammar's tokens: unsigned numbers of the
// widths the lines use, IP addresses, and the candidate's transport and TCP
// type words, each with the fixed text its failure reports.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/socket_addr.h"
#include "engine/common/transport.h"
#include "engine/sdp/parse/integer.h"

namespace telvo::sdp {

// A decimal token to an unsigned number of type U.
template <class U>
struct ToUnsigned {
  std::expected<U, IntegerError> operator()(std::string_view text) const { return parse_unsigned<U>(text); }
};

// An IPv4 or IPv6 literal that did not convert.
struct InvalidIpSyntax {};
inline std::string_view failure_text(InvalidIpSyntax) { return "invalid IP address syntax"; }

// A dotted quad read the way the C library reads one: four decimal octets up
// to 255, no leading zero, nothing else. Candidates carry one on almost every
// line, so it is read here without copying the text for the library call.
inline std::optional<IpAddr> dotted_quad(std::string_view text) {
  std::array<uint8_t, 4> octets{};
  size_t octet = 0;
  unsigned value = 0;
  bool digits = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (digits && value == 0) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;
      digits = true;
    } else if (c == '.' && digits && octet < 3) {
      octets[octet++] = static_cast<uint8_t>(value);
      value = 0;
      digits = false;
    } else {
      return std::nullopt;
    }
  }
  if (!digits || octet != 3) return std::nullopt;
  octets[3] = static_cast<uint8_t>(value);
  return IpAddr::v4(octets);
}

struct ToIpAddr {
  std::expected<IpAddr, InvalidIpSyntax> operator()(std::string_view text) const {
    if (auto ip = dotted_quad(text)) return *ip;
    if (auto ip = IpAddr::parse(text)) return *ip;
    return std::unexpected(InvalidIpSyntax{});
  }
};

// A transport word no candidate may carry; the message names it as written.
// The word is a view into the caller's text, so the plain pass allocates
// nothing for it.
struct InvalidProtocolWord {
  std::string_view word;
};
inline std::string failure_text(InvalidProtocolWord error) { return "invalid protocol: " + std::string(error.word); }

struct ToTransport {
  std::expected<TransportProtocol, InvalidProtocolWord> operator()(std::string_view text) const {
    if (auto protocol = parse_transport(text)) return *protocol;
    return std::unexpected(InvalidProtocolWord{text});
  }
};

// A TCP type word other than active, passive or so.
struct InvalidTcpTypeWord {};
inline std::string_view failure_text(InvalidTcpTypeWord) { return InvalidTcpType::text; }

struct ToTcpType {
  std::expected<TcpType, InvalidTcpTypeWord> operator()(std::string_view text) const {
    if (auto tcp_type = parse_tcp_type(text)) return *tcp_type;
    return std::unexpected(InvalidTcpTypeWord{});
  }
};

// Yields a fixed value for whatever the inner node matched (a keyword
// choosing an enumeration value).
template <class T>
struct Always {
  T value;
  template <class Ignored>
  constexpr T operator()(Ignored&&) const {
    return value;
  }
};

}  // namespace telvo::sdp
