#pragma once
// The result of running one grammar node at the cursor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/common/fatal.h"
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
// PlainError in the plain pass and GrammarErrors in the reporting pass. The
// kind says which of the two is held, so the storage needs no tag of its own,
// and a value can be built where it stays (see `ok_made`): line values are
// records of a few hundred bytes that would otherwise be moved once per
// combinator they pass through.
template <class T, class E>
class [[nodiscard]] StepOutcome {
  static constexpr bool kTrivial = std::is_trivially_copyable_v<T> && std::is_trivially_copyable_v<E>;

 public:
  using Value = T;
  using Error = E;

  static StepOutcome ok(bool consumed, T value) {
    return ok_made(consumed, [&]() -> T&& { return std::move(value); });
  }
  static StepOutcome ok_consumed(T value) { return ok(true, std::move(value)); }
  static StepOutcome ok_empty(T value) { return ok(false, std::move(value)); }
  // A success whose value `make()` builds in place.
  template <class Make>
  static StepOutcome ok_made(bool consumed, Make&& make) {
    return StepOutcome(consumed ? StepKind::OkConsumed : StepKind::OkEmpty, 0, ValueTag{}, make);
  }
  static StepOutcome err_committed(E error) {
    return StepOutcome(StepKind::ErrCommitted, 0, ErrorTag{}, [&]() -> E&& { return std::move(error); });
  }
  static StepOutcome err_empty(E error, Countdown countdown) {
    return StepOutcome(StepKind::ErrEmpty, countdown, ErrorTag{}, [&]() -> E&& { return std::move(error); });
  }
  // The same failure with another value type, for a node passing it up.
  template <class U>
  StepOutcome<U, E> failure_as() && {
    if (kind_ == StepKind::ErrCommitted) return StepOutcome<U, E>::err_committed(std::move(error()));
    return StepOutcome<U, E>::err_empty(std::move(error()), countdown_);
  }

  StepOutcome(const StepOutcome& other)
    requires kTrivial
  = default;
  StepOutcome(const StepOutcome& other) : kind_(other.kind_), countdown_(other.countdown_) { take(other); }
  StepOutcome(StepOutcome&& other) noexcept
    requires kTrivial
  = default;
  StepOutcome(StepOutcome&& other) noexcept : kind_(other.kind_), countdown_(other.countdown_) {
    take(std::move(other));
  }
  StepOutcome& operator=(const StepOutcome& other)
    requires kTrivial
  = default;
  StepOutcome& operator=(const StepOutcome& other) {
    if (this != &other) {
      destroy();
      kind_ = other.kind_;
      countdown_ = other.countdown_;
      take(other);
    }
    return *this;
  }
  StepOutcome& operator=(StepOutcome&& other) noexcept
    requires kTrivial
  = default;
  StepOutcome& operator=(StepOutcome&& other) noexcept {
    if (this != &other) {
      destroy();
      kind_ = other.kind_;
      countdown_ = other.countdown_;
      take(std::move(other));
    }
    return *this;
  }
  ~StepOutcome()
    requires kTrivial
  = default;
  ~StepOutcome() { destroy(); }

  StepKind kind() const { return kind_; }
  bool is_ok() const { return kind_ == StepKind::OkConsumed || kind_ == StepKind::OkEmpty; }
  bool is_err() const { return !is_ok(); }
  bool consumed() const { return kind_ == StepKind::OkConsumed || kind_ == StepKind::ErrCommitted; }
  bool is_err_empty() const { return kind_ == StepKind::ErrEmpty; }
  bool is_err_committed() const { return kind_ == StepKind::ErrCommitted; }

  T& value() {
    fatal_unless(is_ok(), "grammar value read from a failure");
    return value_;
  }
  const T& value() const {
    fatal_unless(is_ok(), "grammar value read from a failure");
    return value_;
  }
  E& error() {
    fatal_unless(is_err(), "grammar error read from a success");
    return error_;
  }
  const E& error() const {
    fatal_unless(is_err(), "grammar error read from a success");
    return error_;
  }
  // Meaningful for an empty failure only.
  Countdown countdown() const { return countdown_; }

 private:
  struct ValueTag {};
  struct ErrorTag {};

  // `make()` is a prvalue of T or E, or a reference to one to move from.
  template <class Make>
  StepOutcome(StepKind kind, Countdown countdown, ValueTag, Make& make) : kind_(kind), countdown_(countdown) {
    ::new (static_cast<void*>(std::addressof(value_))) T(make());
  }
  template <class Make>
  StepOutcome(StepKind kind, Countdown countdown, ErrorTag, Make make) : kind_(kind), countdown_(countdown) {
    ::new (static_cast<void*>(std::addressof(error_))) E(make());
  }

  template <class Other>
  void take(Other&& other) {
    if (other.is_ok()) {
      ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<Other>(other).value_);
    } else {
      ::new (static_cast<void*>(std::addressof(error_))) E(std::forward<Other>(other).error_);
    }
  }
  void destroy() {
    if (is_ok()) {
      value_.~T();
    } else {
      error_.~E();
    }
  }

  StepKind kind_;
  Countdown countdown_;
  union {
    T value_;
    E error_;
  };
};

}  // namespace telvo::sdp
