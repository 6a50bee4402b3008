#pragma once
// The a=rtpmap line (RFC 8866 section 6.6) and the a=rtcp-fb line (RFC 4585
// section 4.2): a payload type with its codec, clock rate and channels, or
// with a feedback text kept as written. Each is under rewind for its whole
// line, so a malformed one is kept as text by the attribute choice.
#include <cstdint>
#include <string>
#include <tuple>

#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/grammar/payload_type.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

// All but '/', CR and LF: the codec name (blanks included) and the clock
// rate text.
struct RtpMapFieldClass {
  static constexpr bool contains(char32_t c) { return c != '/' && c != '\n' && c != '\r'; }
};

// A clock rate of 0 is refused: "number would be zero for non-zero type".
struct ToClockRate {
  std::expected<uint32_t, IntegerError> operator()(std::string_view text) const {
    return parse_nonzero<uint32_t>(text);
  }
};

struct RtpMapOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    std::optional<uint8_t> channels;
    if (const auto& part = std::get<9>(line)) channels = std::get<1>(*part);
    return MediaAttribute::RtpMap{std::get<4>(line), codec_from_name(std::get<6>(line)), std::get<8>(line),
                                  channels};
  }
};

// "a=rtpmap:" pt " " name "/" clock rate, then optionally "/" and the rest of
// the line as the channel count.
inline constexpr auto kRtpMapLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("rtpmap"), token(':'), payload_type(), token(' '),
                  ClassRun<RtpMapFieldClass>{}, token('/'), convert(ClassRun<RtpMapFieldClass>{}, ToClockRate{}),
                  optional(sequence(token('/'), convert(rest_of_line(), ToUnsigned<uint8_t>{}))), line_end()),
        RtpMapOf{});

struct RtcpFbOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::RtcpFb{std::get<4>(line), std::string(std::get<6>(line))};
  }
};

// "a=rtcp-fb:" pt " " and the feedback text up to the line end.
inline constexpr auto kRtcpFbLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("rtcp-fb"), token(':'), payload_type(), token(' '),
                  rest_of_line(), line_end()),
        RtcpFbOf{});

}  // namespace telvo::sdp
