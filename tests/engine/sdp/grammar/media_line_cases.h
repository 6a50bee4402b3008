#pragma once
// Tables of media attribute lines for the choice: each line, ended by CR LF,
// by LF or by the end of the text, must give the same value in both passes
// and consume exactly the line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sdp/grammar/media_attributes.h"
#include "tests/engine/sdp/grammar/pass_agreement.h"

namespace telvo::sdp::testing {

// A line and the value it gives; none: kept as Unrecognised with the text
// after "a=".
struct MediaCase {
  std::string line;
  std::optional<MediaAttribute> value;
};

inline MediaAttribute unknown_line(std::string_view line) {
  return MediaAttribute::Unrecognised{std::string(line.substr(2))};
}

inline void expect_media_lines(const std::vector<MediaCase>& cases) {
  for (const auto& c : cases) {
    for (const std::string_view end : {"\r\n", "\n", ""}) {
      const std::string text = c.line + std::string(end) + (end.empty() ? "" : "a=next");
      const auto value = in_both_passes(kMediaAttributeLine, text);
      ASSERT_TRUE(value) << c.line;
      EXPECT_EQ(*value, c.value.value_or(unknown_line(c.line))) << c.line;
      EXPECT_EQ(run<PlainError>(kMediaAttributeLine, text).end, c.line.size() + end.size()) << c.line;
    }
  }
}

}  // namespace telvo::sdp::testing
