#pragma once
// Runs one grammar over a whole text in the order the parse entry needs: the
// plain pass first; only when it fails, the reporting pass from the start
// again, whose record then says where and why the text was refused.
#include <expected>
#include <string_view>

#include "engine/sdp/parse/node.h"

namespace telvo::sdp {

// The record for a text that is not UTF-8: a message at the first byte that
// does not begin a well-formed character. The grammar never reads such a
// text.
GrammarErrors invalid_utf8_errors(std::string_view text);

// The value of `node` read from the start of `text`, or the reporting pass's
// record. A failure without consumed input gets the report at start, so the
// record names the first character of the text and what the node would have
// taken there. What follows the part the node accepted is not read.
template <GrammarNode N>
std::expected<typename N::Value, GrammarErrors> parse_in_two_passes(const N& node, std::string_view text) {
  const auto start = Cursor::over(text);
  if (!start) return std::unexpected(invalid_utf8_errors(text));
  {
    Cursor cursor = *start;
    auto plain = node.template parse<PlainError>(cursor);
    if (plain.is_ok()) return std::move(plain.value());
  }
  Cursor cursor = *start;
  auto reported = node.template parse<GrammarErrors>(cursor);
  if (reported.is_ok()) return std::move(reported.value());
  GrammarErrors errors = std::move(reported.error());
  if (reported.is_err_empty()) {
    Countdown countdown = reported.countdown();
    report_at_start<GrammarErrors>(node, cursor, start->position(), errors, countdown);
  }
  return std::unexpected(std::move(errors));
}

}  // namespace telvo::sdp
