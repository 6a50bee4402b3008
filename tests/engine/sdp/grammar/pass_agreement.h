#pragma once
// Runs one grammar node over a text in both passes and checks that they
// agree on the decision, the value and where the cursor stopped.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "tests/engine/sdp/parse/grammar_test_support.h"

namespace telvo::sdp::testing {

// The value both passes gave, or none when both refused; a disagreement is
// a test failure.
template <class N>
std::optional<typename N::Value> in_both_passes(const N& node, std::string_view text) {
  auto plain = run<PlainError>(node, text);
  auto reported = run<GrammarErrors>(node, text);
  EXPECT_EQ(plain.outcome.kind(), reported.outcome.kind()) << text;
  EXPECT_EQ(plain.end, reported.end) << text;
  if (plain.outcome.is_ok() != reported.outcome.is_ok()) return std::nullopt;
  if (!plain.outcome.is_ok()) {
    // A refused line leaves the cursor where the line began.
    EXPECT_TRUE(plain.outcome.is_err_empty()) << text;
    EXPECT_EQ(plain.end, 0u) << text;
    return std::nullopt;
  }
  EXPECT_TRUE(plain.outcome.value() == reported.outcome.value()) << text;
  return std::move(plain.outcome.value());
}

}  // namespace telvo::sdp::testing
