#pragma once
// The result of running one grammar node at the cursor.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "engine/sdp/parse/errors.h"

namespace telvo::sdp {

// The value of a node that yields nothing (a line end, a flag line).
struct Unit {
  friend constexpr bool operator==(Unit, Unit) { return true; }
};

// The four outcomes of a step: success with or without consumed input, and
// failure after consuming (committed: an enclosing choice gives up) or without
// consuming (empty: a choice rewinds and tries its next alternative). An empty
// failure carries the countdown that tells a later collection how many of the
// node's elements to list as expected.
enum class StepKind : uint8_t { OkConsumed, OkEmpty, ErrCommitted, ErrEmpty };

// A step's kind with its value (on success) or its error `E`, which is
// PlainError in the plain pass and GrammarErrors in the reporting pass.
template <class T, class E>
class [[nodiscard]] StepOutcome {
 public:
  using Value = T;
  using Error = E;

  static StepOutcome ok(bool consumed, T value) {
    return StepOutcome(consumed ? StepKind::OkConsumed : StepKind::OkEmpty, 0, std::in_place_index<0>, std::move(value));
  }
  static StepOutcome ok_consumed(T value) { return ok(true, std::move(value)); }
  static StepOutcome ok_empty(T value) { return ok(false, std::move(value)); }
  static StepOutcome err_committed(E error) {
    return StepOutcome(StepKind::ErrCommitted, 0, std::in_place_index<1>, std::move(error));
  }
  static StepOutcome err_empty(E error, Countdown countdown) {
    return StepOutcome(StepKind::ErrEmpty, countdown, std::in_place_index<1>, std::move(error));
  }
  // The same failure with another value type, for a node passing it up.
  template <class U>
  StepOutcome<U, E> failure_as() && {
    if (kind_ == StepKind::ErrCommitted) return StepOutcome<U, E>::err_committed(std::move(error()));
    return StepOutcome<U, E>::err_empty(std::move(error()), countdown_);
  }

  StepKind kind() const { return kind_; }
  bool is_ok() const { return kind_ == StepKind::OkConsumed || kind_ == StepKind::OkEmpty; }
  bool is_err() const { return !is_ok(); }
  bool consumed() const { return kind_ == StepKind::OkConsumed || kind_ == StepKind::ErrCommitted; }
  bool is_err_empty() const { return kind_ == StepKind::ErrEmpty; }
  bool is_err_committed() const { return kind_ == StepKind::ErrCommitted; }

  T& value() { return std::get<0>(payload_); }
  const T& value() const { return std::get<0>(payload_); }
  E& error() { return std::get<1>(payload_); }
  const E& error() const { return std::get<1>(payload_); }
  // Meaningful for an empty failure only.
  Countdown countdown() const { return countdown_; }

 private:
  template <size_t I, class Arg>
  StepOutcome(StepKind kind, Countdown countdown, std::in_place_index_t<I> index, Arg&& arg)
      : kind_(kind), countdown_(countdown), payload_(index, std::forward<Arg>(arg)) {}

  StepKind kind_;
  Countdown countdown_;
  std::variant<T, E> payload_;
};

}  // namespace telvo::sdp
