#pragma once
// The contract every node of the SDP grammar keeps, in both passes.
//
// A grammar node is a constant object (its keywords and separators are its
// data, fixed when the grammar object is built) whose type N offers:
//
//   using Value = ...;                  what a success yields; default-
//                                       constructible when the node stands in
//                                       a Sequence
//   static constexpr uint8_t width;     the number of leaf elements it spans:
//                                       1 for a leaf, a Choice, a LineEnd and
//                                       a Convert; the (saturating) sum of the
//                                       elements for a Sequence; the inner
//                                       node's for every other combinator
//   template <class E> StepOutcome<Value, E> parse(Cursor&) const;
//   template <class E> void collect_expected(E&, Countdown&) const;
//
// and may offer
//
//   template <class E> void collect_continuation(E&, Countdown&) const;
//
// E is PlainError (the plain pass) or GrammarErrors (the reporting pass);
// a node only calls the hooks the two have in common, so both passes of one
// node accept the same texts, consume the same characters and commit at the
// same points by construction.
//
// parse runs at the cursor and returns one of the four outcomes. A success
// leaves the cursor after what it took. A failure may leave the cursor
// anywhere: whoever goes on after a failure rewinds to its own checkpoint.
// An empty failure (nothing consumed) carries a countdown; a node that fails
// without detail of its own uses 1. A failure's record is positioned where
// the node detected it; leaves add no Expected items when they fail.
//
// collect_expected adds, after a failure, what the node would have accepted
// at its start, as far as the countdown allows, and moves the countdown
// (leaves list themselves and leave it alone; a Sequence spends its
// elements' widths; a Choice lists every alternative and leaves it as it
// was). It runs on failures only.
//
// collect_continuation adds what the node could still have taken after it
// succeeded, when it is the last element that consumed input before a later
// element of a Sequence failed: a Repeat its element, a SeparatedList its
// separator, a Sequence its last element's continuation. Nodes without it
// add nothing.
//
// Nodes keep no state between calls and allocate only for the values they
// yield and, in the reporting pass, for records. A custom node (a line form
// with its own checks or messages) keeps this same contract so that it plugs
// into the combinators; it makes its messages through E::owned_message so that
// the plain pass never formats or allocates them.
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "engine/sdp/parse/cursor.h"
#include "engine/sdp/parse/errors.h"
#include "engine/sdp/parse/outcome.h"

namespace telvo::sdp {

// The two error types a node is evaluated with.
template <class E>
concept GrammarError = std::same_as<E, PlainError> || std::same_as<E, GrammarErrors>;

// A type that keeps the node contract above in both passes.
template <class N>
concept GrammarNode = requires(const N& node, Cursor& cursor, PlainError& plain, GrammarErrors& report,
                               Countdown& countdown) {
  typename N::Value;
  requires std::same_as<std::remove_cv_t<decltype(N::width)>, uint8_t>;
  { node.template parse<PlainError>(cursor) } -> std::same_as<StepOutcome<typename N::Value, PlainError>>;
  { node.template parse<GrammarErrors>(cursor) } -> std::same_as<StepOutcome<typename N::Value, GrammarErrors>>;
  node.template collect_expected<PlainError>(plain, countdown);
  node.template collect_expected<GrammarErrors>(report, countdown);
};

// Runs the node's continuation collection when it has one.
template <GrammarError E, class N>
void collect_continuation(const N& node, E& error, Countdown& countdown) {
  if constexpr (requires { node.template collect_continuation<E>(error, countdown); }) {
    node.template collect_continuation<E>(error, countdown);
  }
}

// The report at start: for a node that failed without consuming input from
// `start`, puts the cursor back there, names the character found there (or
// the end of the text) and lists what the node would have taken, with the
// failure's countdown, which the collection then moves. Backtrack makes it for
// its inner node; the parse entry makes it for the document node.
template <GrammarError E, GrammarNode N>
void report_at_start(const N& node, Cursor& cursor, Position start, E& error, Countdown& countdown) {
  cursor.rewind(start);
  if (const char32_t c = cursor.peek(); c != Cursor::kEnd) {
    error.unexpected_char(c);
  } else {
    error.unexpected_end();
  }
  node.template collect_expected<E>(error, countdown);
}

}  // namespace telvo::sdp
