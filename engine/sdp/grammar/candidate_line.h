#pragma once
// The ICE candidate line (RFC 8839 section 5.1) at session and media level:
// "a=candidate:" and the fields in their one fixed order, the optional
// related address, then the extension attributes in any order (browsers
// differ: Chromium writes ufrag before network-id in trickled candidates).
// Each optional group is tried under rewind at its keyword and required once
// the keyword matched.
// The whole line is under rewind, so a malformed candidate never refuses a
// text: the attribute choice goes on and keeps the line as text.
#include <optional>
#include <string_view>
#include <tuple>

#include "engine/common/candidate.h"
#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

// The fields of a candidate line that its record keeps; the generation,
// network-id and network-cost values are read and dropped.
struct CandidateFields {
  std::string_view foundation;
  uint16_t component = 0;
  TransportProtocol protocol = TransportProtocol::udp;
  uint32_t priority = 0;
  IpAddr ip;
  uint16_t port = 0;
  CandidateKind kind = CandidateKind::Host;
  std::optional<SocketAddr> related_address;
  std::optional<TcpType> tcptype;
  std::optional<std::string_view> ufrag;
};

// The record of a candidate line.
Candidate candidate_from(const CandidateFields& fields);

// One extension attribute of a candidate line as read; the record keeps the
// tcptype and the ufrag, the last one of each when a name comes again.
struct CandidateExtension {
  enum class Name : uint8_t { TcpType, Generation, NetworkId, Ufrag, NetworkCost };
  Name name = Name::Generation;
  std::optional<TcpType> tcptype;
  std::string_view text;
  bool operator==(const CandidateExtension&) const = default;
};

// Builds the record from the fields the grammar parsed.
struct CandidateFromFields {
  template <class Fields>
  Candidate operator()(Fields&& f) const {
    CandidateFields fields;
    fields.foundation = std::get<2>(f);
    fields.component = std::get<4>(f);
    fields.protocol = std::get<6>(f);
    fields.priority = std::get<8>(f);
    fields.ip = std::get<10>(f);
    fields.port = std::get<12>(f);
    fields.kind = std::get<14>(f);
    if (const auto& related = std::get<15>(f)) {
      fields.related_address = SocketAddr(std::get<1>(*related), std::get<3>(*related));
    }
    for (const CandidateExtension& extension : std::get<16>(f)) {
      if (extension.name == CandidateExtension::Name::TcpType) fields.tcptype = extension.tcptype;
      if (extension.name == CandidateExtension::Name::Ufrag) fields.ufrag = extension.text;
    }
    return candidate_from(fields);
  }
};

// The candidate line read in one pass over its bytes: the fields at single
// spaces, each group at its whole keyword (the extensions in any order), the values
// through the grammar's own conversions, into the same record. It gives up
// on anything else (a value that does not convert, a line that breaks off)
// and leaves the line to the grammar, which then decides and reports; so it
// takes only lines the grammar takes, and reads them as the grammar does.
// Browsers send a handful of these lines with every description.
struct QuickCandidateLine {
  std::optional<QuickTake<Candidate>> operator()(std::string_view rest) const;
};

namespace detail {

constexpr auto candidate_u16() { return convert(non_space_token(), ToUnsigned<uint16_t>{}); }
constexpr auto candidate_ip() { return convert(non_space_token(), ToIpAddr{}); }
struct TcpTypeExtension {
  template <class Group>
  CandidateExtension operator()(Group&& group) const {
    return {CandidateExtension::Name::TcpType, std::get<1>(group), {}};
  }
};
template <CandidateExtension::Name kName>
struct TextExtension {
  template <class Group>
  CandidateExtension operator()(Group&& group) const {
    return {kName, std::nullopt, std::get<1>(group)};
  }
};
// An extension group: nothing unless its whole keyword matches here, and then
// its value must follow.
template <CandidateExtension::Name kName>
constexpr auto candidate_text_extension(std::string_view keyword) {
  return map(sequence(backtrack(literal(keyword)), non_space_token()), TextExtension<kName>{});
}

}  // namespace detail

// The candidate line, line end included; yields the `Candidate`. A failure
// is always empty with the cursor at the line start, and a failure at the
// first character expects "a=" and adds no line label.
inline constexpr auto kCandidateLine = quick_path(backtrack(map(
    sequence(literal("a="), literal("candidate:"), non_space_token(), token(' '), detail::candidate_u16(), token(' '),
             convert(non_space_token(), ToTransport{}), token(' '),
             convert(non_space_token(), ToUnsigned<uint32_t>{}), token(' '), detail::candidate_ip(), token(' '),
             detail::candidate_u16(), literal(" typ "),
             choice(backtrack(map(literal("host"), Always<CandidateKind>{CandidateKind::Host})),
                    backtrack(map(literal("prflx"), Always<CandidateKind>{CandidateKind::PeerReflexive})),
                    backtrack(map(literal("srflx"), Always<CandidateKind>{CandidateKind::ServerReflexive})),
                    backtrack(map(literal("relay"), Always<CandidateKind>{CandidateKind::Relayed}))),
             optional(sequence(backtrack(literal(" raddr ")), detail::candidate_ip(), literal(" rport "),
                               detail::candidate_u16())),
             repeat(choice(
                 map(sequence(backtrack(literal(" tcptype ")), convert(non_space_token(), ToTcpType{})),
                     detail::TcpTypeExtension{}),
                 detail::candidate_text_extension<CandidateExtension::Name::Generation>(" generation "),
                 detail::candidate_text_extension<CandidateExtension::Name::NetworkId>(" network-id "),
                 detail::candidate_text_extension<CandidateExtension::Name::Ufrag>(" ufrag "),
                 detail::candidate_text_extension<CandidateExtension::Name::NetworkCost>(" network-cost "))),
             line_end()),
    CandidateFromFields{})), QuickCandidateLine{});
using CandidateLine = std::remove_cv_t<decltype(kCandidateLine)>;

}  // namespace telvo::sdp
