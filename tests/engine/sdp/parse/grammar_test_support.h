#pragma once
// Helpers for the grammar tests: run a node in either pass over a text and
// show a failure's record compactly.
#include <string>
#include <string_view>

#include "engine/sdp/parse/combinators.h"
#include "engine/sdp/parse/report.h"

namespace telvo::sdp::testing {

// One evaluation: the outcome and where the cursor stood afterwards.
template <class N, class E>
struct Run {
  StepOutcome<typename N::Value, E> outcome;
  size_t end;
};

template <class E, class N>
Run<N, E> run(const N& node, std::string_view text) {
  auto cursor = Cursor::over(text);
  if (!cursor) throw std::invalid_argument("test text is not UTF-8");
  auto outcome = node.template parse<E>(*cursor);
  return Run<N, E>{std::move(outcome), cursor->position().offset};
}

// The items of a record in order, e.g. "U`x` E`v` Ecrlf newline Msdp line".
inline std::string items_text(const GrammarErrors& errors) {
  std::string out;
  for (const auto& item : errors.items()) {
    if (!out.empty()) out += ' ';
    out += item.kind() == ErrorItemKind::Unexpected ? 'U' : item.kind() == ErrorItemKind::Expected ? 'E' : 'M';
    if (item.is_char()) {
      out += '`';
      out += static_cast<char>(item.as_char());
      out += '`';
    } else {
      out += item.text();
    }
  }
  return out;
}

// Runs a top-level node in the reporting pass as the parse entry does: an
// empty failure gets the report at start; gives the report text, or "" on
// success.
template <class N>
std::string top_level_report(const N& node, std::string_view text) {
  auto cursor = Cursor::over(text);
  auto outcome = node.template parse<GrammarErrors>(*cursor);
  if (outcome.is_ok()) return "";
  GrammarErrors errors = std::move(outcome.error());
  if (outcome.is_err_empty()) {
    Countdown countdown = outcome.countdown();
    report_at_start<GrammarErrors>(node, *cursor, Position{0}, errors, countdown);
  }
  return format_parse_report(errors);
}

}  // namespace telvo::sdp::testing
