/*
 * Creates, checks, ranks and prints ICE candidates. Local ones come from the three factories and
 * remote ones from from_sdp_string, and each of these paths applies valid_ip before returning a
 * candidate. When printing, to_sdp_string asks foundation() and prio(), which prefer explicit
 * values and compute only when there are none. A parsed candidate therefore prints the foundation
 * and priority it arrived with, while a local one without explicit values gets computed ones.
 */
#include "engine/common/candidate.h"

#include <cstdio>
#include <vector>

#include "engine/common/decimal.h"
#include "engine/common/fatal.h"
#include "engine/common/siphash.h"
#include "engine/common/text.h"
#include "engine/common/utf8.h"

namespace telvo {

std::string_view to_string(CandidateKind kind) {
  switch (kind) {
    case CandidateKind::Host: return "host";
    case CandidateKind::PeerReflexive: return "prflx";
    case CandidateKind::ServerReflexive: return "srflx";
    case CandidateKind::Relayed: return "relay";
  }
  return "host";
}

TransportProtocol transport_protocol_udp() {
  auto udp = parse_transport("udp");
  fatal_unless(udp.has_value(), "invalid protocol");
  return *udp;
}

namespace {

bool valid_v4(const uint8_t* b) {
  bool unspecified = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
  bool broadcast = b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
  // The mask matches first octets 224 to 239.
  bool multicast = (b[0] & 0xf0) == 224;
  bool link_local = b[0] == 169 && b[1] == 254;
  return !unspecified && !broadcast && !multicast && !link_local;
}

// ::ffff:a.b.c.d, which a dual-stack socket sends to as a.b.c.d.
bool v4_mapped(const uint8_t* b) {
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return false;
  }
  return b[10] == 0xff && b[11] == 0xff;
}

}  // namespace

bool Candidate::valid_ip(const IpAddr& ip) {
  const uint8_t* b = ip.octets();
  if (ip.is_v4()) return valid_v4(b);
  if (v4_mapped(b)) return valid_v4(b + 12);
  // A first octet of 0xff marks IPv6 multicast.
  return !ip.is_unspecified() && b[0] != 0xff;
}

bool Candidate::valid_remote_address(const SocketAddr& address) {
  return address.port() != 0 && valid_ip(address.ip());
}

namespace {

std::string invalid_ip_text(const SocketAddr& address) { return format("invalid ip {}", address.ip()); }

SocketAddr unspecified_like(const SocketAddr& address) { return {IpAddr::unspecified(address.ip().family()), 0}; }

}  // namespace

std::expected<Candidate, std::string> Candidate::host(SocketAddr address, TransportProtocol protocol) {
  // Only the IP is checked; the factories accept port 0.
  if (!valid_ip(address.ip())) return std::unexpected(invalid_ip_text(address));
  Candidate c;
  c.protocol = protocol;
  c.address = address;
  c.local = address;
  c.base = address;
  c.kind = CandidateKind::Host;
  return c;
}

std::expected<Candidate, std::string> Candidate::server_reflexive(SocketAddr address, SocketAddr base,
                                                                  TransportProtocol protocol) {
  if (!valid_ip(address.ip())) return std::unexpected(invalid_ip_text(address));
  // The base may have any port, but must share the address family of the reflexive address.
  if (address.ip().family() != base.ip().family()) {
    return std::unexpected(std::string("addr and base are different IP versions"));
  }
  Candidate c;
  c.protocol = protocol;
  c.address = address;
  c.local = base;
  c.base = base;
  c.related_address = unspecified_like(address);
  c.kind = CandidateKind::ServerReflexive;
  return c;
}

std::expected<Candidate, std::string> Candidate::relayed(SocketAddr address, SocketAddr local,
                                                         TransportProtocol protocol) {
  if (!valid_ip(address.ip())) return std::unexpected(invalid_ip_text(address));
  Candidate c;
  c.protocol = protocol;
  c.address = address;
  c.local = local;
  // A relayed candidate is its own base. The local address is kept apart and may be of the other
  // family, which CandidatePolicy then ranks lower.
  c.base = address;
  c.related_address = unspecified_like(address);
  c.kind = CandidateKind::Relayed;
  return c;
}

namespace {

// RFC 8445 section 5.1.2.2 type preferences, with the engine's choices for
// non-UDP transports.
uint32_t type_preference(CandidateKind kind, TransportProtocol protocol) {
  bool udp = protocol == TransportProtocol::udp;
  switch (kind) {
    // These values become the top bits of the priority, so a higher type wins whatever the local
    // preference, as long as that stays within 16 bits.
    case CandidateKind::Host: return udp ? 126 : 90;
    case CandidateKind::PeerReflexive: return udp ? 110 : 80;
    case CandidateKind::ServerReflexive: return 100;
    case CandidateKind::Relayed:
      switch (protocol) {
        case TransportProtocol::udp: return 2;
        case TransportProtocol::tcp: return 1;
        case TransportProtocol::ssltcp:
        case TransportProtocol::tls: return 0;
      }
  }
  return 0;
}

}  // namespace

uint32_t Candidate::prio(bool as_prflx) const {
  // An explicit priority wins even when as_prflx is set, and it skips the range check below.
  if (explicit_priority) return *explicit_priority;
  CandidateKind pref_kind = as_prflx ? CandidateKind::PeerReflexive : kind;
  int64_t local_pref = local_preference ? *local_preference : (address.is_v6() ? 65535 : 65534);
  // Type in bits 24 and up, local preference from bit 8, component in the low byte. A UDP host on
  // IPv6 with component 1 gives (126 << 24) + (65535 << 8) + 255 = 2130706431. Computed in 64 bits
  // so that a large input shows up in the check instead of wrapping.
  int64_t value = (int64_t{type_preference(pref_kind, protocol)} << 24) + (local_pref << 8) + (256 - int64_t{component});
  fatal_unless(value >= 1 && value < (int64_t{1} << 31), "candidate priority out of range");
  return static_cast<uint32_t>(value);
}

uint32_t CandidatePolicy::local_preference(const Candidate& candidate, uint32_t index) {
  uint32_t start = 0;
  switch (candidate.kind) {
    // Each kind starts 0x4000 below the previous one, which leaves room for 8192 steps of 2 before
    // it reaches the next kind's start.
    case CandidateKind::Host: start = 0xFFFF; break;
    case CandidateKind::PeerReflexive: start = 0xBFFF; break;
    case CandidateKind::ServerReflexive: start = 0x7FFF; break;
    case CandidateKind::Relayed: start = 0x3FFF; break;
  }
  // Computed wide and floored at 0: a huge index must not wrap into a value
  // that makes the priority invalid.
  int64_t value = int64_t{start} - int64_t{2} * index;
  // With the step of 2 per index this interleaves the families: hosts get 65535 for the first
  // IPv6, 65534 for the first IPv4, then 65533 and 65532.
  if (candidate.address.is_v4()) value -= 1;
  if (candidate.kind == CandidateKind::Relayed && candidate.address.ip().family() != candidate.local.ip().family()) {
    // A relay whose address family differs from its local address falls behind: the first IPv6
    // relay over IPv4 gets 16383 - 1000 = 15383.
    value -= 1000;
  }
  return value < 0 ? 0 : static_cast<uint32_t>(value);
}

namespace {

void hash_ip(SipHash13& h, const IpAddr& ip) {
  // The family goes in first, so that the hash input also tells IPv4 from IPv6.
  h.update_u64_le(static_cast<uint64_t>(ip.family()));
  h.update({ip.octets(), ip.octet_count()});
}

}  // namespace

std::string Candidate::foundation() const {
  if (explicit_foundation) return *explicit_foundation;
  SipHash13 h;
  h.update_u64_le(static_cast<uint64_t>(kind));
  // Only IPs are hashed, not ports. A candidate without a base falls back to its own address.
  hash_ip(h, base ? base->ip() : address.ip());
  if (related_address) hash_ip(h, related_address->ip());
  h.update_u64_le(static_cast<uint64_t>(protocol));
  // The priority is part of the text, so candidates that differ only in priority get different
  // foundations. Set local_preference before calling this, or the result changes later.
  uint32_t p = prio();
  // Reverses the byte order: 0x7effffff is printed as ffffff7e.
  uint32_t swapped = (p >> 24) | ((p >> 8) & 0xff00) | ((p << 8) & 0xff0000) | (p << 24);
  // Eight digits for the priority, up to 16 for the hash, and the terminating NUL. The hash is not
  // zero-padded, so the text can be shorter.
  char buf[8 + 16 + 1];
  std::snprintf(buf, sizeof buf, "%08x%llx", swapped, static_cast<unsigned long long>(h.finish()));
  return buf;
}

std::string Candidate::to_sdp_string() const {
  std::string out = format("candidate:{} {} {} {} {} {} typ {}", foundation(), component, protocol, prio(),
                           address.ip(), address.port(), to_string(kind));
  // The optional parts are key and value pairs, which from_sdp_string reads back in any order.
  if (related_address) out += format(" raddr {} rport {}", related_address->ip(), related_address->port());
  if (tcptype) out += format(" tcptype {}", *tcptype);
  if (ufrag) out += format(" ufrag {}", *ufrag);
  return out;
}

namespace {

// Sets `length` only when it returns true; callers must not use it otherwise.
bool space_at(std::string_view text, size_t at, size_t& length) {
  auto c = utf8_decode(text, at);
  if (!c || !is_unicode_white_space(c->code_point)) return false;
  length = c->length;
  return true;
}

std::string_view trim(std::string_view text) {
  size_t start = 0, n = 0;
  while (start < text.size() && space_at(text, start, n)) start += n;
  text.remove_prefix(start);
  // Walk forward to find where the trailing run of white space begins.
  size_t end = 0, i = 0;
  // `end` moves only past non-space characters, so inner spaces stay and a trailing run is cut: "a
  // b " ends at 3. Text of nothing but white space gives an empty view.
  while (i < text.size()) {
    if (space_at(text, i, n)) {
      i += n;
    } else {
      auto c = utf8_decode(text, i);
      // An undecodable byte counts as one character, so the loop always advances.
      i += c ? c->length : 1;
      end = i;
    }
  }
  return text.substr(0, end);
}

// The tokens are views into `text`, which must outlive them. Runs of white space count as one
// separator, so no token is empty.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t i = 0, n = 0;
  while (i < text.size()) {
    while (i < text.size() && space_at(text, i, n)) i += n;
    // Without this, trailing white space would add an empty token.
    if (i >= text.size()) break;
    size_t start = i;
    while (i < text.size() && !space_at(text, i, n)) {
      auto c = utf8_decode(text, i);
      i += c ? c->length : 1;
    }
    tokens.push_back(text.substr(start, i - start));
  }
  return tokens;
}

// The token as the parser's messages quote it: Some("...") with '"' and '\'
// escaped, or None.
std::string quoted_option(const std::string_view* token) {
  if (!token) return "None";
  std::string out = "Some(\"";
  for (char c : *token) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

std::optional<CandidateKind> parse_kind(std::string_view text) {
  // Compares with the output of to_string, so parsing and printing share one spelling. The match
  // is case-sensitive.
  for (auto k : {CandidateKind::Host, CandidateKind::PeerReflexive, CandidateKind::ServerReflexive,
                 CandidateKind::Relayed}) {
    if (text == to_string(k)) return k;
  }
  return std::nullopt;
}

constexpr std::string_view kBadAddress = "invalid IP address syntax";

}  // namespace

std::expected<Candidate, std::string> Candidate::from_sdp_string(std::string_view line) {
  using Fail = std::unexpected<std::string>;
  // Every field is kept as text and written into SDP again; a description
  // holding bytes that are no UTF-8 is refused whole, so such a line is
  // refused here, on its own.
  if (!utf8_valid(line)) return Fail("invalid UTF-8");
  // Trimmed before the prefixes are removed, so "a= candidate:" with a space inside is refused.
  std::string_view rest = trim(line);
  while (rest.starts_with("a=")) rest.remove_prefix(2);
  if (!rest.starts_with("candidate:")) return Fail("missing 'candidate:' prefix");
  rest.remove_prefix(10);

  // White space right after the colon is dropped here, so "candidate: 1 1 udp ..." also parses.
  auto tokens = split_white_space(rest);
  size_t next = 0;
  // Gives null once the tokens run out. The pointers refer into `tokens`, which must not change
  // while they are in use.
  auto take = [&]() -> const std::string_view* { return next < tokens.size() ? &tokens[next++] : nullptr; };

  Candidate c;
  auto foundation = take();
  if (!foundation) return Fail("missing foundation");
  c.explicit_foundation = std::string(*foundation);

  auto component = take();
  if (!component) return Fail("missing component-id");
  auto component_value = parse_decimal<uint16_t>(*component);
  if (!component_value) return Fail(format("bad component-id: {}", component_value.error()));
  c.component = *component_value;

  auto protocol = take();
  if (!protocol) return Fail("missing protocol");
  auto protocol_value = parse_transport(*protocol);
  if (!protocol_value) return Fail(format("invalid protocol: {}", *protocol));
  c.protocol = *protocol_value;

  auto priority = take();
  if (!priority) return Fail("missing priority");
  auto priority_value = parse_decimal<uint32_t>(*priority);
  if (!priority_value) return Fail(format("bad priority: {}", priority_value.error()));
  // Any 32-bit value is kept, and prio() returns it as received.
  c.explicit_priority = *priority_value;

  auto address = take();
  if (!address) return Fail("missing address");
  auto ip = IpAddr::parse(*address);
  if (!ip) return Fail(format("bad address: {}", kBadAddress));

  auto port = take();
  if (!port) return Fail("missing port");
  auto port_value = parse_decimal<uint16_t>(*port);
  if (!port_value) return Fail(format("bad port: {}", port_value.error()));
  c.address = SocketAddr(*ip, *port_value);

  auto typ = take();
  // A line that ends after the port gives "expected 'typ', got: None".
  if (!typ || *typ != "typ") return Fail(format("expected 'typ', got: {}", quoted_option(typ)));

  auto kind = take();
  if (!kind) return Fail("missing candidate type");
  auto kind_value = parse_kind(*kind);
  if (!kind_value) return Fail(format("unknown candidate type: {}", *kind));
  c.kind = *kind_value;

  std::optional<IpAddr> raddr;
  std::optional<uint16_t> rport;
  // The rest is read in pairs. An unknown key takes its value with it, so "generation 0" is
  // skipped without shifting the pairs after it. A lone unknown key at the end is ignored, and a
  // repeated key overwrites the earlier value.
  while (auto key = take()) {
    auto value = take();
    if (*key == "tcptype") {
      if (!value) return Fail("missing tcptype value");
      auto t = parse_tcp_type(*value);
      if (!t) return Fail(format("bad tcptype: {}", InvalidTcpType::text));
      c.tcptype = *t;
    } else if (*key == "raddr") {
      if (!value) return Fail("missing raddr value");
      // Not held to valid_ip, so the unspecified raddr that our own candidates print can be read
      // back.
      raddr = IpAddr::parse(*value);
      if (!raddr) return Fail(format("bad raddr: {}", kBadAddress));
    } else if (*key == "rport") {
      if (!value) return Fail("missing rport value");
      auto r = parse_decimal<uint16_t>(*value);
      if (!r) return Fail(format("bad rport: {}", r.error()));
      rport = *r;
    } else if (*key == "ufrag") {
      if (!value) return Fail("missing ufrag value");
      c.ufrag = std::string(*value);
    }
  }

  // A remote candidate is held to the same rule as a local one: a peer must not
  // make us send checks to broadcast, multicast or unspecified addresses.
  if (!valid_ip(c.address.ip())) return Fail(invalid_ip_text(c.address));

  // Only a host candidate has its own address as the local one; for other kinds the local address
  // stays unspecified with port 0.
  c.local = c.kind == CandidateKind::Host ? c.address : unspecified_like(c.address);
  // Both halves are needed; a raddr or rport alone is dropped without an error.
  if (raddr && rport) c.related_address = SocketAddr(*raddr, *rport);
  return c;
}

}  // namespace telvo
