#pragma once
// The engine's time base. The engine never reads a clock except to fix its
// base instant and its far-future instant once per process; every other
// instant comes from the caller and never goes backwards.
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>

namespace telvo {

using Duration = std::chrono::nanoseconds;

// A monotonic clock reading in nanoseconds. Arithmetic saturates instead of
// wrapping, so a far-future deadline plus a delay stays far in the future.
class Instant {
 public:
  constexpr Instant() = default;
  static constexpr Instant from_nanos(int64_t nanos) { return Instant(nanos); }
  static Instant from_steady(std::chrono::steady_clock::time_point t);

  constexpr int64_t nanos() const { return nanos_; }

  Instant operator+(Duration d) const;
  Instant operator-(Duration d) const;
  Instant& operator+=(Duration d) { return *this = *this + d; }
  Instant& operator-=(Duration d) { return *this = *this - d; }
  // Signed difference; negative when `other` is later.
  Duration operator-(Instant other) const;
  // The time since `earlier`, or zero when `earlier` is not earlier.
  Duration saturating_since(Instant earlier) const;

  constexpr auto operator<=>(const Instant&) const = default;

  // For selector 2 the far-future instant; for 0 or 1, base plus that entry.
  static Instant after_index(Instant base, uint8_t selector, const std::array<Duration, 2>& intervals);

 private:
  constexpr explicit Instant(int64_t nanos) : nanos_(nanos) {}
  int64_t nanos_ = 0;
};

// An unset deadline is std::nullopt, distinct from every real instant.
using OptInstant = std::optional<Instant>;

// Reads the monotonic clock. Only the carrier and the time base call it.
Instant monotonic_now();

// The base instant: one hour before the first call's monotonic reading, made
// once per process; the reference point of relative times.
Instant beginning_of_time();

// The far-future instant, 100 years (of 365 days) after its first call;
// stands for "never" wherever a deadline must be an Instant.
Instant not_happening();

// The time since the UNIX epoch that corresponds to an engine instant
// (instants before the base map to the base's wall-clock time).
Duration instant_to_unix_time(Instant t);

// Debug form: "Instant(<nanoseconds>ns)".
std::ostream& operator<<(std::ostream& out, Instant t);

}  // namespace telvo
