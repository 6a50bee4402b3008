#pragma once
// An attribute-line choice assembled from the framework the way the SDP
// grammar assembles its own: every alternative a Backtrack around a labelled
// line, the prefix-sharing names in the order that makes them work, and
// OtherAttributeLine last. Used by the line-shape tests, the two-pass
// differential test, the benchmark and the fuzzer.
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp::testing {

// What one line gave: which alternative took it and its values.
struct AttributeValue {
  std::string_view kind;
  std::string_view text;
  std::vector<uint8_t> bytes;
  friend bool operator==(const AttributeValue&, const AttributeValue&) = default;
};

struct AsText {
  std::string_view kind;
  AttributeValue operator()(std::string_view text) const { return {kind, text, {}}; }
};
struct AsFlag {
  std::string_view kind;
  AttributeValue operator()(Unit) const { return {kind, {}, {}}; }
};
// a=fingerprint:<hash> <byte>:<byte>...
struct AsFingerprint {
  template <class Tuple>
  AttributeValue operator()(Tuple&& line) const {
    return {"fingerprint", std::get<4>(line), std::move(std::get<6>(line))};
  }
};
// a=pts:<byte> <byte>...
struct AsBytes {
  template <class Tuple>
  AttributeValue operator()(Tuple&& line) const {
    return {"pts", {}, std::move(std::get<3>(line))};
  }
};

inline constexpr auto kFingerprintLine =
    map(labelled(kSdpLineLabel,
                 backtrack(sequence(token('a'), token('='), literal("fingerprint"), token(':'), non_space_token(),
                                    token(' '), separated_list(hex_byte(), token(':')), line_end()))),
        AsFingerprint{});
inline constexpr auto kPayloadTypesLine =
    map(labelled(kSdpLineLabel, backtrack(sequence(token('a'), token('='), literal("pts:"),
                                                   separated_list(decimal_byte_token(), token(' ')), line_end()))),
        AsBytes{});

inline constexpr auto kAttributeLine = choice(
    backtrack(map(name_value_line("ice-ufrag"), AsText{"ice-ufrag"})),
    backtrack(map(name_value_line("ice-pwd"), AsText{"ice-pwd"})), backtrack(kFingerprintLine),
    backtrack(map(name_value_line("mid"), AsText{"mid"})), backtrack(map(flag_line("sendrecv"), AsFlag{"sendrecv"})),
    backtrack(map(name_value_line("rtcp"), AsText{"rtcp"})), backtrack(map(flag_line("rtcp-mux"), AsFlag{"rtcp-mux"})),
    backtrack(map(flag_line("rtcp-mux-only"), AsFlag{"rtcp-mux-only"})),
    backtrack(map(name_value_line("rtcp-fb"), AsText{"rtcp-fb"})), backtrack(kPayloadTypesLine),
    backtrack(map(other_attribute_line(), AsText{"other"})));

inline constexpr auto kAttributeLines = repeat(kAttributeLine);

}  // namespace telvo::sdp::testing
