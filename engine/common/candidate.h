#pragma once
// The engine's ICE candidate record (RFC 8445) and its SDP text. It lives
// below both the SDP model, which holds candidates, and the ICE agent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/socket_addr.h"
#include "engine/common/transport.h"

namespace telvo {

enum class CandidateKind : uint8_t { Host = 0, PeerReflexive = 1, ServerReflexive = 2, Relayed = 3 };

// "host", "prflx", "srflx" or "relay".
std::string_view to_string(CandidateKind kind);

// The transport of every candidate the carrier makes, read from its text
// "udp" the way a candidate line's protocol is read.
TransportProtocol transport_protocol_udp();

class Candidate {
 public:
  // Constructors check the address: the error is the bare text ("invalid ip
  // {}", ...) that the ICE error `BadCandidate` wraps.
  static std::expected<Candidate, std::string> host(SocketAddr address, TransportProtocol protocol);
  static std::expected<Candidate, std::string> server_reflexive(SocketAddr address, SocketAddr base,
                                                                TransportProtocol protocol);
  static std::expected<Candidate, std::string> relayed(SocketAddr address, SocketAddr local,
                                                       TransportProtocol protocol);

  // The lenient parser of one candidate line from the page ("a=" prefixes and
  // surrounding space allowed); the error is the parser's message text. The
  // address is held to `valid_ip` like a local one ("invalid ip {}").
  static std::expected<Candidate, std::string> from_sdp_string(std::string_view line);

  // "candidate:<foundation> <component> <protocol> <priority> <ip> <port> typ
  // <kind>[ raddr <ip> rport <port>][ tcptype <t>][ ufrag <u>]".
  std::string to_sdp_string() const;

  // The explicit priority, else the RFC 8445 formula (as peer-reflexive when
  // `as_prflx`).
  uint32_t prio(bool as_prflx = false) const;
  // The explicit foundation, else the computed one.
  std::string foundation() const;

  // Address validity shared by every constructor and by remote candidates.
  // An IPv4-mapped IPv6 address is held to the rule of its IPv4 address.
  static bool valid_ip(const IpAddr& ip);
  // The rule for every remote candidate, from a trickled line or from an
  // answer alike: a valid IP and a port other than 0, so that a peer can
  // never make the ICE agent send checks to broadcast, multicast,
  // link-local or unspecified addresses.
  static bool valid_remote_address(const SocketAddr& address);

  std::optional<std::string> explicit_foundation;
  uint16_t component = 1;
  TransportProtocol protocol = TransportProtocol::udp;
  std::optional<uint32_t> explicit_priority;
  std::optional<uint32_t> local_preference;
  SocketAddr address;
  SocketAddr local;
  std::optional<SocketAddr> base;
  std::optional<SocketAddr> related_address;
  CandidateKind kind = CandidateKind::Host;
  std::optional<TcpType> tcptype;
  std::optional<std::string> ufrag;
  bool discarded = false;

  bool operator==(const Candidate&) const = default;
};

// The default local-preference policy: `index` is the number of local
// candidates already held of the same kind and address family.
struct CandidatePolicy {
  static uint32_t local_preference(const Candidate& candidate, uint32_t index);
};

}  // namespace telvo
