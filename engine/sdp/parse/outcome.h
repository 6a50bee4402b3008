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

namespace detail {

// The kind, the countdown and the value or error the kind says is held.
// Values and errors that copy as bytes (views, numbers, the plain pass's
// error) keep the storage trivially copyable; any other needs the kind to
// copy, move and destroy the member that is there.
template <class T, class E, bool kTrivial = std::is_trivially_copyable_v<T> && std::is_trivially_copyable_v<E>>
struct OutcomeStorage {
  OutcomeStorage(StepKind kind, Countdown countdown) : kind_(kind), countdown_(countdown) {}
  bool holds_value() const { return kind_ == StepKind::OkConsumed || kind_ == StepKind::OkEmpty; }

  StepKind kind_;
  Countdown countdown_;
  union {
    T value_;
    E error_;
  };
};

template <class T, class E>
struct OutcomeStorage<T, E, false> {
  OutcomeStorage(StepKind kind, Countdown countdown) : kind_(kind), countdown_(countdown) {}
  OutcomeStorage(const OutcomeStorage& other) : kind_(other.kind_), countdown_(other.countdown_) { take(other); }
  OutcomeStorage(OutcomeStorage&& other) noexcept : kind_(other.kind_), countdown_(other.countdown_) {
    take(std::move(other));
  }
  OutcomeStorage& operator=(const OutcomeStorage& other) {
    if (this != &other) replace(other);
    return *this;
  }
  OutcomeStorage& operator=(OutcomeStorage&& other) noexcept {
    if (this != &other) replace(std::move(other));
    return *this;
  }
  ~OutcomeStorage() { destroy(); }

  bool holds_value() const { return kind_ == StepKind::OkConsumed || kind_ == StepKind::OkEmpty; }

  StepKind kind_;
  Countdown countdown_;
  union {
    T value_;
    E error_;
  };

 private:
  template <class Other>
  void take(Other&& other) {
    if (other.holds_value()) {
      ::new (static_cast<void*>(std::addressof(value_))) T(std::forward<Other>(other).value_);
    } else {
      ::new (static_cast<void*>(std::addressof(error_))) E(std::forward<Other>(other).error_);
    }
  }
  template <class Other>
  void replace(Other&& other) {
    destroy();
    kind_ = other.kind_;
    countdown_ = other.countdown_;
    take(std::forward<Other>(other));
  }
  void destroy() {
    if (holds_value()) {
      value_.~T();
    } else {
      error_.~E();
    }
  }
};

}  // namespace detail

// A step's kind with its value (on success) or its error `E`, which is
// PlainError in the plain pass and GrammarErrors in the reporting pass. The
// kind says which of the two is held, so the storage needs no tag of its own,
// and a value can be built where it stays (see `ok_made`): line values are
// records of a few hundred bytes that would otherwise be moved once per
// combinator they pass through.
template <class T, class E>
class [[nodiscard]] StepOutcome : detail::OutcomeStorage<T, E> {
  using Storage = detail::OutcomeStorage<T, E>;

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
    if (this->kind_ == StepKind::ErrCommitted) return StepOutcome<U, E>::err_committed(std::move(error()));
    return StepOutcome<U, E>::err_empty(std::move(error()), this->countdown_);
  }

  StepKind kind() const { return this->kind_; }
  bool is_ok() const { return this->holds_value(); }
  bool is_err() const { return !is_ok(); }
  bool consumed() const { return this->kind_ == StepKind::OkConsumed || this->kind_ == StepKind::ErrCommitted; }
  bool is_err_empty() const { return this->kind_ == StepKind::ErrEmpty; }
  bool is_err_committed() const { return this->kind_ == StepKind::ErrCommitted; }

  T& value() {
    fatal_unless(is_ok(), "grammar value read from a failure");
    return this->value_;
  }
  const T& value() const {
    fatal_unless(is_ok(), "grammar value read from a failure");
    return this->value_;
  }
  E& error() {
    fatal_unless(is_err(), "grammar error read from a success");
    return this->error_;
  }
  const E& error() const {
    fatal_unless(is_err(), "grammar error read from a success");
    return this->error_;
  }
  // Meaningful for an empty failure only.
  Countdown countdown() const { return this->countdown_; }

 private:
  struct ValueTag {};
  struct ErrorTag {};

  // `make()` is a prvalue of T or E, or a reference to one to move from.
  template <class Make>
  StepOutcome(StepKind kind, Countdown countdown, ValueTag, Make& make) : Storage(kind, countdown) {
    ::new (static_cast<void*>(std::addressof(this->value_))) T(make());
  }
  template <class Make>
  StepOutcome(StepKind kind, Countdown countdown, ErrorTag, Make make) : Storage(kind, countdown) {
    ::new (static_cast<void*>(std::addressof(this->error_))) E(make());
  }
};

}  // namespace telvo::sdp
