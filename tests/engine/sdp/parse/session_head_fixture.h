#pragma once
// A session head built from the framework's blocks (version, origin, session
// name, ignored lines, bandwidth, timing), enough to reproduce the sequence
// failure reports and countdown walks of a real SDP head.
#include <cstdint>
#include <string_view>
#include <tuple>

#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp::testing {

struct NonColonClass {
  static constexpr bool contains(char32_t c) { return c != ':'; }
};

struct SessionIdOf {
  template <class Tuple>
  std::expected<uint64_t, IntegerError> operator()(Tuple&& line) const {
    return parse_unsigned<uint64_t>(std::get<4>(line));
  }
};

inline constexpr LineTexts kTexts{};

inline constexpr auto kVersionLine =
    labelled(kSdpLineLabel, backtrack(sequence(token('v'), token('='), token('0'), line_end())));
inline constexpr auto kOriginLine =
    convert(labelled(kSdpLineLabel, backtrack(sequence(token('o'), token('='), non_space_token(), token(' '),
                                                       recognize(skip_repeat1(digit())), token(' '), rest_of_line(),
                                                       line_end()))),
            SessionIdOf{});
inline constexpr auto kIgnoredLine = labelled(
    kSdpLineLabel,
    backtrack(sequence(choice(token('i'), token('u'), token('e'), token('p'), token('c'), token('z'), token('k')),
                       token('='), rest_of_line(), line_end())));
inline constexpr auto kBandwidthLine = optional(labelled(
    kSdpLineLabel, backtrack(sequence(token('b'), token('='), recognize(skip_repeat1(ClassChar<NonColonClass>{})),
                                      token(':'), rest_of_line(), line_end()))));
inline constexpr auto kTimingLine =
    labelled(kSdpLineLabel, backtrack(sequence(token('t'), token('='), literal("0 0"), line_end())));

// v, o, s, ignored lines, b, t: yields the session id.
inline constexpr auto kSessionHead =
    map(sequence(kVersionLine, kOriginLine, text_line('s'), repeat(kIgnoredLine), kBandwidthLine, kTimingLine),
        Pick<1>{});

}  // namespace telvo::sdp::testing
