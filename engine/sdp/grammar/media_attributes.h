#pragma once
// The media attribute line choice: one line at a line start, offered to the
// known line forms in a fixed order, each under rewind for its whole line,
// and kept as `Unrecognised` when none takes it. Keywords sharing a prefix
// (rtcp / rtcp-mux / rtcp-mux-only / rtcp-rsize, sctp-port / sctp-init, mid
// / msid / max-message-size) are told apart by what must follow the keyword.
// It fails (empty, at the line start) only for a line that is no attribute
// line at all, which ends the section's attribute lines.
#include <cstdint>
#include <string>
#include <tuple>

#include "engine/sdp/grammar/candidate_line.h"
#include "engine/sdp/grammar/shared_lines.h"

namespace telvo::sdp {

namespace detail {

template <class K>
struct AsMedia {
  template <class V>
  MediaAttribute operator()(V&& value) const {
    return MediaAttribute(Into<K>{}(std::forward<V>(value)));
  }
};

struct MidOf {
  MediaAttribute operator()(std::string_view text) const { return MediaAttribute::Mid{Mid::from_text(text)}; }
};

// "a=" name ":" a decimal token of type U and the line end.
template <class U>
constexpr auto number_line(std::string_view name) {
  return map(line_form(kSdpLineLabel, token('a'), token('='), literal(name), token(':'),
                       convert(non_space_token(), ToUnsigned<U>{}), line_end()),
             Pick<4>{});
}

// "a=msid:" stream id, one space, the track id as the rest of the line
// (RFC 8830 section 2).
struct MsidOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::Msid{std::string(std::get<4>(line)), std::string(std::get<6>(line))};
  }
};
inline constexpr auto kMsidLine = map(line_form(kSdpLineLabel, token('a'), token('='), literal("msid"), token(':'),
                                                non_space_token(), token(' '), rest_of_line(), line_end()),
                                      MsidOf{});

// The four directions, each a flag line under its own rewind.
inline constexpr auto kDirectionLine =
    choice(backtrack(map(flag_line("recvonly"), AsMedia<MediaAttribute::RecvOnly>{})),
           backtrack(map(flag_line("sendrecv"), AsMedia<MediaAttribute::SendRecv>{})),
           backtrack(map(flag_line("sendonly"), AsMedia<MediaAttribute::SendOnly>{})),
           backtrack(map(flag_line("inactive"), AsMedia<MediaAttribute::Inactive>{})));

// The transport, credential and identity lines.
inline constexpr auto kMediaAttributeGroup1 =
    choice(backtrack(map(name_value_line("ice-ufrag"), AsMedia<MediaAttribute::IceUfrag>{})),
           backtrack(map(name_value_line("ice-pwd"), AsMedia<MediaAttribute::IcePwd>{})),
           backtrack(map(name_value_line("ice-options"), AsMedia<MediaAttribute::IceOptions>{})),
           backtrack(map(kFingerprintLine, AsMedia<MediaAttribute::Fingerprint>{})),
           backtrack(map(kSetupLine, AsMedia<MediaAttribute::Setup>{})),
           backtrack(map(name_value_line("mid"), MidOf{})),
           backtrack(map(number_line<uint16_t>("sctp-port"), AsMedia<MediaAttribute::SctpPort>{})),
           backtrack(map(number_line<uint64_t>("max-message-size"), AsMedia<MediaAttribute::MaxMessageSize>{})),
           backtrack(map(name_value_line("sctp-init"), AsMedia<MediaAttribute::SctpInit>{})),
           backtrack(kDirectionLine), backtrack(kMsidLine),
           backtrack(map(name_value_line("rtcp"), AsMedia<MediaAttribute::Rtcp>{})));

// The RTCP flags and the candidate lines.
inline constexpr auto kMediaAttributeGroup2 =
    choice(backtrack(map(flag_line("rtcp-mux"), AsMedia<MediaAttribute::RtcpMux>{})),
           backtrack(map(flag_line("rtcp-mux-only"), AsMedia<MediaAttribute::RtcpMuxOnly>{})),
           backtrack(map(flag_line("rtcp-rsize"), AsMedia<MediaAttribute::RtcpRsize>{})),
           backtrack(map(kCandidateLine, AsMedia<MediaAttribute::Candidate>{})),
           backtrack(map(flag_line("end-of-candidates"), AsMedia<MediaAttribute::EndOfCandidates>{})));

}  // namespace detail

// The choice, yielding one `MediaAttribute` per line.
inline constexpr auto kMediaAttributeLine =
    choice(backtrack(detail::kMediaAttributeGroup1), backtrack(detail::kMediaAttributeGroup2),
           backtrack(map(other_attribute_line(), detail::AsMedia<MediaAttribute::Unrecognised>{})));

}  // namespace telvo::sdp
