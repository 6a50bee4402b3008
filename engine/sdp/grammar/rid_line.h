#pragma once
// The a=rid line (RFC 8851 section 10): a stream id, its direction, and
// optionally a "pt=" list and key=value restrictions, kept as text. Under
// rewind for its whole line, so a malformed one is kept as text by the
// attribute choice.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/sdp/grammar/key_value_list.h"
#include "engine/sdp/grammar/payload_type.h"
#include "engine/sdp/grammar/rid_id.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

namespace detail {

// One payload type of the "pt=" list ends at ',', ';', a space or a line
// break.
struct RidPayloadTypeClass {
  static constexpr bool contains(char32_t c) {
    return c != ',' && c != ';' && c != ' ' && c != '\r' && c != '\n';
  }
};

// "pt=", payload types joined by ',', and an optional ';' before the pairs.
// A "p" that does not go on as "pt=" breaks the line.
inline constexpr auto kRidPayloadTypes =
    sequence(literal("pt="), separated_list(convert(ClassRun<RidPayloadTypeClass>{}, ToPayloadType{}), token(',')),
             optional_token(';'));

// The restriction part after its space: both pieces optional, the pairs
// joined by a bare ';' (blanks before it are not skipped, after it they are).
inline constexpr auto kRidRestrictions =
    sequence(token(' '), optional(kRidPayloadTypes), optional(separated_list(kKeyValuePair, token(';'))));

struct RidOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    MediaAttribute::Rid rid{std::string(std::get<4>(line)), {}, {}, std::string(std::get<6>(line))};
    if (const auto& restrictions = std::get<7>(line)) {
      if (const auto& pts = std::get<1>(*restrictions)) rid.pts = std::get<1>(*pts);
      if (const auto& pairs = std::get<2>(*restrictions)) {
        for (const auto& [key, value] : *pairs) rid.restrictions.emplace_back(std::string(key), std::string(value));
      }
    }
    return rid;
  }
};

}  // namespace detail

// "a=rid:" id " " direction, then optionally the restriction part. "send" is
// tried first; "recv" only when "send" took nothing.
inline constexpr auto kRidLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("rid"), token(':'), rid_id(), token(' '),
                  choice(literal("send"), literal("recv")), optional(detail::kRidRestrictions), line_end()),
        detail::RidOf{});

}  // namespace telvo::sdp
