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
#include "engine/sdp/grammar/extmap_line.h"
#include "engine/sdp/grammar/fmtp_line.h"
#include "engine/sdp/grammar/rid_line.h"
#include "engine/sdp/grammar/rtp_map_lines.h"
#include "engine/sdp/grammar/shared_lines.h"
#include "engine/sdp/grammar/simulcast_line.h"
#include "engine/sdp/grammar/ssrc_lines.h"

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

inline constexpr auto kIceUfragLine = backtrack(map(name_value_line("ice-ufrag"), AsMedia<MediaAttribute::IceUfrag>{}));
inline constexpr auto kIcePwdLine = backtrack(map(name_value_line("ice-pwd"), AsMedia<MediaAttribute::IcePwd>{}));
inline constexpr auto kIceOptionsLine =
    backtrack(map(name_value_line("ice-options"), AsMedia<MediaAttribute::IceOptions>{}));
inline constexpr auto kMediaFingerprintLine = backtrack(map(kFingerprintLine, AsMedia<MediaAttribute::Fingerprint>{}));
inline constexpr auto kMediaSetupLine = backtrack(map(kSetupLine, AsMedia<MediaAttribute::Setup>{}));
inline constexpr auto kMidLine = backtrack(map(name_value_line("mid"), MidOf{}));
inline constexpr auto kSctpPortLine =
    backtrack(map(number_line<uint16_t>("sctp-port"), AsMedia<MediaAttribute::SctpPort>{}));
inline constexpr auto kMaxMessageSizeLine =
    backtrack(map(number_line<uint64_t>("max-message-size"), AsMedia<MediaAttribute::MaxMessageSize>{}));
inline constexpr auto kSctpInitLine = backtrack(map(name_value_line("sctp-init"), AsMedia<MediaAttribute::SctpInit>{}));
inline constexpr auto kRtcpLine = backtrack(map(name_value_line("rtcp"), AsMedia<MediaAttribute::Rtcp>{}));
inline constexpr auto kRtcpMuxLine = backtrack(map(flag_line("rtcp-mux"), AsMedia<MediaAttribute::RtcpMux>{}));
inline constexpr auto kRtcpMuxOnlyLine =
    backtrack(map(flag_line("rtcp-mux-only"), AsMedia<MediaAttribute::RtcpMuxOnly>{}));
inline constexpr auto kRtcpRsizeLine = backtrack(map(flag_line("rtcp-rsize"), AsMedia<MediaAttribute::RtcpRsize>{}));
inline constexpr auto kMediaCandidateLine = backtrack(map(kCandidateLine, AsMedia<MediaAttribute::Candidate>{}));
inline constexpr auto kMediaEndOfCandidatesLine =
    backtrack(map(flag_line("end-of-candidates"), AsMedia<MediaAttribute::EndOfCandidates>{}));
inline constexpr auto kMediaExtMapLine = backtrack(kExtMapLine);
inline constexpr auto kMediaRtpMapLine = backtrack(kRtpMapLine);
inline constexpr auto kMediaRtcpFbLine = backtrack(kRtcpFbLine);
inline constexpr auto kMediaFmtpLine = backtrack(kFmtpLine);
inline constexpr auto kMediaRidLine = backtrack(kRidLine);
inline constexpr auto kMediaSimulcastLine = backtrack(kSimulcastLine);
inline constexpr auto kMediaSsrcGroupLine = backtrack(kSsrcGroupLine);
inline constexpr auto kMediaSsrcLine = backtrack(kSsrcLine);
inline constexpr auto kOtherMediaLine =
    backtrack(map(other_attribute_line(), AsMedia<MediaAttribute::Unrecognised>{}));

// The transport, credential and identity lines.
inline constexpr auto kMediaAttributeGroup1 =
    choice(kIceUfragLine, kIcePwdLine, kIceOptionsLine, kMediaFingerprintLine, kMediaSetupLine, kMidLine,
           kSctpPortLine, kMaxMessageSizeLine, kSctpInitLine, kMediaExtMapLine, backtrack(kDirectionLine),
           backtrack(kMsidLine), kRtcpLine);

// The RTCP flags, the candidate lines and the RTP payload and stream lines.
inline constexpr auto kMediaAttributeGroup2 =
    choice(kRtcpMuxLine, kRtcpMuxOnlyLine, kRtcpRsizeLine, kMediaCandidateLine, kMediaEndOfCandidatesLine,
           kMediaRtpMapLine, kMediaRtcpFbLine, kMediaFmtpLine, kMediaRidLine, kMediaSimulcastLine,
           kMediaSsrcGroupLine, kMediaSsrcLine);

struct MediaAttributeTable {
  static constexpr auto choice =
      telvo::sdp::choice(backtrack(kMediaAttributeGroup1), backtrack(kMediaAttributeGroup2), kOtherMediaLine);
  static constexpr auto other = kOtherMediaLine;
  using Outcome = StepOutcome<MediaAttribute, PlainError>;
  // The names grouped by length: one comparison of the length, then of the
  // few names that have it.
  static Outcome known(std::string_view name, Cursor& cursor) {
    using E = PlainError;
    switch (name.size()) {
      case 3:
        if (name == "mid") return kMidLine.parse<E>(cursor);
        if (name == "rid") return kMediaRidLine.parse<E>(cursor);
        break;
      case 4:
        if (name == "msid") return kMsidLine.parse<E>(cursor);
        if (name == "rtcp") return kRtcpLine.parse<E>(cursor);
        if (name == "fmtp") return kMediaFmtpLine.parse<E>(cursor);
        if (name == "ssrc") return kMediaSsrcLine.parse<E>(cursor);
        break;
      case 5:
        if (name == "setup") return kMediaSetupLine.parse<E>(cursor);
        break;
      case 6:
        if (name == "extmap") return kMediaExtMapLine.parse<E>(cursor);
        if (name == "rtpmap") return kMediaRtpMapLine.parse<E>(cursor);
        break;
      case 7:
        if (name == "ice-pwd") return kIcePwdLine.parse<E>(cursor);
        if (name == "rtcp-fb") return kMediaRtcpFbLine.parse<E>(cursor);
        break;
      case 8:
        if (name == "recvonly" || name == "sendrecv" || name == "sendonly" || name == "inactive") {
          return kDirectionLine.parse<E>(cursor);
        }
        if (name == "rtcp-mux") return kRtcpMuxLine.parse<E>(cursor);
        break;
      case 9:
        if (name == "candidate") return kMediaCandidateLine.parse<E>(cursor);
        if (name == "ice-ufrag") return kIceUfragLine.parse<E>(cursor);
        if (name == "sctp-port") return kSctpPortLine.parse<E>(cursor);
        if (name == "sctp-init") return kSctpInitLine.parse<E>(cursor);
        if (name == "simulcast") return kMediaSimulcastLine.parse<E>(cursor);
        break;
      case 10:
        if (name == "rtcp-rsize") return kRtcpRsizeLine.parse<E>(cursor);
        if (name == "ssrc-group") return kMediaSsrcGroupLine.parse<E>(cursor);
        break;
      case 11:
        if (name == "fingerprint") return kMediaFingerprintLine.parse<E>(cursor);
        if (name == "ice-options") return kIceOptionsLine.parse<E>(cursor);
        break;
      case 13:
        if (name == "rtcp-mux-only") return kRtcpMuxOnlyLine.parse<E>(cursor);
        break;
      case 16:
        if (name == "max-message-size") return kMaxMessageSizeLine.parse<E>(cursor);
        break;
      case 17:
        if (name == "end-of-candidates") return kMediaEndOfCandidatesLine.parse<E>(cursor);
        break;
      default:
        break;
    }
    return no_known_form<MediaAttribute>(cursor);
  }
};

}  // namespace detail

// The choice, yielding one `MediaAttribute` per line. Its two passes are
// compiled once, in media_attribute_line.cpp: the line forms behind it are a
// large instantiation that every user would otherwise repeat.
struct MediaAttributeLine {
  using Value = MediaAttribute;
  static constexpr uint8_t width = 1;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const;
  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const;
};
inline constexpr MediaAttributeLine kMediaAttributeLine{};

}  // namespace telvo::sdp
