#pragma once
// The a=fmtp line (RFC 8866 section 6.15) in its four forms, tried in order
// from the line start: key=value parameters ("minptime=10;useinbandfec=1"),
// redundancy payload types ("111/111", RFC 2198 section 5), a telephone-event
// range ("0-15", RFC 4733 section 2.4.1), and any other text after the
// payload type, which is read and dropped. Only the payload type and the
// line end can make every form fail, so a line with a good payload type is
// always an fmtp line.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/grammar/key_value_list.h"
#include "engine/sdp/grammar/payload_type.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

namespace detail {

// The elements every form begins with: "a=fmtp:" and the payload type.
template <GrammarNode... Rest>
constexpr auto fmtp_form(Rest... rest) {
  return backtrack(line_form(kSdpLineLabel, token('a'), token('='), literal("fmtp"), token(':'), payload_type(),
                             std::move(rest)...));
}

// All but '/', CR and LF: one number of the redundancy form (a blank makes
// it fail to convert).
struct RedundancyNumberClass {
  static constexpr bool contains(char32_t c) { return c != '/' && c != '\n' && c != '\r'; }
};
constexpr auto redundancy_number() { return convert(ClassRun<RedundancyNumberClass>{}, ToUnsigned<uint8_t>{}); }

struct FmtpParamsOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    const auto& list = std::get<6>(line);
    pairs.reserve(list.size());
    for (const auto& [key, value] : list) pairs.emplace_back(std::string(key), std::string(value));
    return MediaAttribute::Fmtp{std::get<4>(line), parse_fmtp_params(std::move(pairs))};
  }
};

// Only the first payload type of the list is kept.
struct FmtpRedOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::Fmtp{std::get<4>(line), {FormatParam::of(FormatParam::Kind::RedPt, std::get<6>(line))}};
  }
};

struct FmtpEventRangeOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::Fmtp{std::get<4>(line),
                                {FormatParam::of(FormatParam::Kind::EventRange, std::get<7>(line))}};
  }
};

struct FmtpRawOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::Fmtp{std::get<4>(line), {FormatParam::of(FormatParam::Kind::Unknown)}};
  }
};

inline constexpr auto kFmtpParamsForm =
    map(fmtp_form(token(' '), kFmtpParamList, blanks(), line_end()), FmtpParamsOf{});
inline constexpr auto kFmtpRedForm =
    map(fmtp_form(token(' '), redundancy_number(), repeat1(sequence(token('/'), redundancy_number())), line_end()),
        FmtpRedOf{});
inline constexpr auto kFmtpEventRangeForm =
    map(fmtp_form(token(' '), literal("0-"), convert(ClassRun<DigitClass>{}, ToUnsigned<uint8_t>{}), line_end()),
        FmtpEventRangeOf{});
inline constexpr auto kFmtpRawForm =
    map(fmtp_form(optional_token(' '), optional(rest_of_line()), line_end()), FmtpRawOf{});

}  // namespace detail

// The four forms; at most one of the first three can take a line, and the
// last takes whatever they refuse.
inline constexpr auto kFmtpLine =
    choice(detail::kFmtpParamsForm, detail::kFmtpRedForm, detail::kFmtpEventRangeForm, detail::kFmtpRawForm);

}  // namespace telvo::sdp
