#pragma once
// Line forms that the session and the media attribute choices share: the
// fingerprint and setup lines, and the value shapers that turn the shared
// line shapes into attribute kinds of either level.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

// "a=fingerprint:" hash name, one space, bytes of two hex digits joined by
// ':'; yields the `Fingerprint` (RFC 8122 section 5).
struct FingerprintOf {
  template <class Line>
  Fingerprint operator()(Line&& line) const {
    return Fingerprint{std::string(std::get<4>(line)), std::move(std::get<6>(line))};
  }
};
inline constexpr auto kFingerprintLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("fingerprint"), token(':'), non_space_token(),
                  token(' '), separated_list(hex_byte(), token(':')), line_end()),
        FingerprintOf{});

// "a=setup:" and one of the three roles (RFC 4145 section 4); a role that
// breaks off part-way lets the next one be tried from the same place.
inline constexpr auto kSetupLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("setup"), token(':'),
                  choice(backtrack(map(literal("actpass"), Always<Setup>{Setup::ActPass})),
                         backtrack(map(literal("active"), Always<Setup>{Setup::Active})),
                         backtrack(map(literal("passive"), Always<Setup>{Setup::Passive}))),
                  line_end()),
        Pick<4>{});

// Wraps a line value into attribute kind K (of either level): a text value
// is copied, a flag yields the empty kind.
template <class K>
struct Into {
  template <class V>
  K operator()(V&& value) const {
    if constexpr (std::is_empty_v<K>) {
      return K{};
    } else if constexpr (std::is_convertible_v<V, std::string_view>) {
      return K{std::string(value)};
    } else {
      return K{std::forward<V>(value)};
    }
  }
};

}  // namespace telvo::sdp
