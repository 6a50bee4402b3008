#pragma once
// The a=extmap line (RFC 8285 section 8): an id, an optional direction word,
// the extension's URI and optional extension attributes. The direction and
// the attributes must have their shape but are dropped; the URI names a
// known extension kind or is kept as an unknown one.
#include <cstdint>
#include <tuple>

#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

// The id runs to the first space or '/'; a line break belongs to it, so an
// id alone on its line fails to convert.
struct ExtmapIdClass {
  static constexpr bool contains(char32_t c) { return c != ' ' && c != '/'; }
};

struct ExtMapOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::ExtMap{std::get<4>(line), Extension::from_uri(std::get<7>(line))};
  }
};

// The id is read as any byte, 0 included, and nothing here narrows it: where
// an id meets the extension map it must be checked, never used as an index
// (the media extension map ignores ids outside its slots 1 to 16).
inline constexpr auto kExtMapLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("extmap"), token(':'),
                  convert(ClassRun<ExtmapIdClass>{}, ToUnsigned<uint8_t>{}),
                  optional(sequence(token('/'), non_space_token())), token(' '), non_space_token(),
                  optional(sequence(token(' '), rest_of_line())), line_end()),
        ExtMapOf{});

}  // namespace telvo::sdp
