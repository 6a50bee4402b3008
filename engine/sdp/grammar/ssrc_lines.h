#pragma once
// The a=ssrc-group line (RFC 5576 section 4.2): a semantics token and the
// SSRCs of the group; and the a=ssrc line (RFC 5576 section 4.1): one SSRC
// with an attribute name and value kept as written. Both under rewind for
// their whole line.
#include <string>
#include <tuple>
#include <vector>

#include "engine/sdp/grammar/conversions.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

namespace detail {

struct ToSsrc {
  std::expected<Ssrc, IntegerError> operator()(std::string_view text) const {
    const auto value = parse_unsigned<uint32_t>(text);
    if (!value) return std::unexpected(value.error());
    return Ssrc{*value};
  }
};
// A whole non-space token as an SSRC; "12ab" is refused, not cut back.
constexpr auto ssrc_token() { return convert(non_space_token(), ToSsrc{}); }

// The attribute name of an a=ssrc line ends at the first ':'.
struct SsrcAttributeNameClass {
  static constexpr bool contains(char32_t c) { return c != ':' && c != '\n' && c != '\r'; }
};

struct SsrcGroupOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::SsrcGroup{std::string(std::get<4>(line)), std::move(std::get<6>(line))};
  }
};

struct SsrcOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    return MediaAttribute::Ssrc{std::get<4>(line), std::string(std::get<6>(line)), std::string(std::get<8>(line))};
  }
};

}  // namespace detail

// "a=ssrc-group:" semantics, then SSRCs each after one space; a space must be
// followed by another SSRC.
inline constexpr auto kSsrcGroupLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("ssrc-group"), token(':'), non_space_token(),
                  token(' '), separated_list(detail::ssrc_token(), token(' ')), line_end()),
        detail::SsrcGroupOf{});

// "a=ssrc:" SSRC " " name ":" value; the value may hold further colons.
inline constexpr auto kSsrcLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("ssrc"), token(':'), detail::ssrc_token(),
                  token(' '), ClassRun<detail::SsrcAttributeNameClass>{}, token(':'), rest_of_line(), line_end()),
        detail::SsrcOf{});

}  // namespace telvo::sdp
