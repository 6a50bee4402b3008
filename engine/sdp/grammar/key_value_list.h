#pragma once
// Key-value parameters: one pair "key=value" (shared by the fmtp parameter
// form and the a=rid restrictions) and the ';'-separated list of the fmtp
// parameter form. Keys and values are taken as written; interpreting them
// is the caller's business.
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/sdp/parse/blocks.h"

namespace telvo::sdp {

// The blanks a pair may stand after: space and horizontal tab.
struct BlankClass {
  static constexpr bool contains(char32_t c) { return c == ' ' || c == '\t'; }
};
// A key ends at '=', a blank or a line break; a ';' may stand inside it.
struct ParameterKeyClass {
  static constexpr bool contains(char32_t c) {
    return c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != '=';
  }
};

// Zero or more blanks, counted only.
using Blanks = Repeat<ClassChar<BlankClass>, false, false>;
constexpr Blanks blanks() { return {}; }

// A pair as two views into the caller's text.
using KeyValue = std::pair<std::string_view, std::string_view>;

struct KeyValueOf {
  template <class Pair>
  KeyValue operator()(Pair&& pair) const {
    return {std::get<1>(pair), std::get<3>(pair)};
  }
};

// Blanks, a key, "=" and a value (the value ends at ';', a blank or a line
// break, so an '=' may stand inside it). It fails empty only when it took
// nothing; after a blank or a key character it fails committed.
inline constexpr auto kKeyValuePair = map(
    sequence(blanks(), ClassRun<ParameterKeyClass>{}, token('='), ClassRun<ParameterValueClass>{}), KeyValueOf{});
using KeyValuePair = std::remove_cv_t<decltype(kKeyValuePair)>;

namespace detail {
// Blanks and the ';' that separate two pairs, as one unit.
inline constexpr auto kPairSeparator = backtrack(sequence(blanks(), token(';')));
}  // namespace detail

struct PairListOf {
  template <class Parts>
  std::vector<KeyValue> operator()(Parts&& parts) const {
    std::vector<KeyValue> pairs;
    pairs.reserve(1 + std::get<1>(parts).size());
    pairs.push_back(std::get<0>(parts));
    for (const auto& unit : std::get<1>(parts)) pairs.push_back(std::get<1>(unit));
    return pairs;
  }
};

// One pair, then any number of separator-and-pair units, then a trailing
// separator whose pair did not follow (it stays part of the list). Only the
// first pair can make the list fail; blanks after the list are the caller's.
inline constexpr auto kFmtpParamList =
    map(sequence(kKeyValuePair, repeat(backtrack(sequence(detail::kPairSeparator, kKeyValuePair))),
                 optional(detail::kPairSeparator)),
        PairListOf{});

}  // namespace telvo::sdp
