#pragma once
// Helpers for the grammar tests: run a node in either pass over a text and
// show a failure's record compactly.
#include <string>
#include <string_view>

#include "engine/sdp/parse/combinators.h"
#include "engine/sdp/parse/report.h"
#include "engine/sdp/parse/two_pass.h"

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

// The report of a top-level node over a text as the parse entry makes it,
// or "" when the text is accepted.
template <class N>
std::string top_level_report(const N& node, std::string_view text) {
  const auto parsed = parse_in_two_passes(node, text);
  return parsed ? "" : format_parse_report(parsed.error());
}

}  // namespace telvo::sdp::testing
