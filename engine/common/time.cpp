/*
 * Does saturating arithmetic on monotonic instants and ties one of them to the wall clock once per
 * process. Later conversions to UNIX time add an offset to that fixed pair, so a system clock
 * adjustment afterwards does not shift them. The base pair and the far-future instant are
 * function-local statics, each fixed on first use, with concurrent first callers waiting for one
 * initialisation.
 */
#include "engine/common/time.h"

#include <limits>
#include <mutex>
#include <ostream>

#include "engine/common/fatal.h"

namespace telvo {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  // A sum overflows only when both operands have the same sign, so the sign of b alone tells which
  // limit was passed.
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMax : kMin;
  return out;
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  // Subtracting a negative value can only overflow upwards, hence the test is the reverse of the
  // one for addition.
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? kMax : kMin;
  return out;
}

struct BasePair {
  Instant instant;
  Duration wall_since_epoch;
};

Duration wall_now() {
  return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch());
}

const BasePair& base_pair() {
  static const BasePair pair = [] {
    const Instant m = monotonic_now();
    const Duration w = wall_now();
    std::optional<Instant> base;
    // Goes back a full hour if the result fits in 64 bits, otherwise one second less on each try.
    // Negative nanosecond counts are fine, so a recently started clock still gets the full hour.
    for (int64_t n = 3600; n >= 1; --n) {
      int64_t out;
      if (!__builtin_sub_overflow(m.nanos(), n * 1'000'000'000, &out)) {
        base = Instant::from_nanos(out);
        break;
      }
    }
    if (!base) fatal("Failed to find a beginning of time instant");
    // The wall clock was read now, not at the base, so the time since the base is taken off: 10:00
    // with an hour elapsed gives 09:00.
    const Duration elapsed = monotonic_now().saturating_since(*base);
    int64_t wall;
    if (__builtin_sub_overflow(w.count(), elapsed.count(), &wall)) fatal("base wall-clock time overflow");
    return BasePair{*base, Duration(wall)};
  }();
  return pair;
}

}  // namespace

Instant Instant::from_steady(std::chrono::steady_clock::time_point t) {
  return Instant(std::chrono::duration_cast<Duration>(t.time_since_epoch()).count());
}

Instant Instant::operator+(Duration d) const { return Instant(saturating_add(nanos_, d.count())); }
Instant Instant::operator-(Duration d) const { return Instant(saturating_sub(nanos_, d.count())); }
Duration Instant::operator-(Instant other) const { return Duration(saturating_sub(nanos_, other.nanos_)); }

Duration Instant::saturating_since(Instant earlier) const {
  return earlier.nanos_ >= nanos_ ? Duration::zero() : *this - earlier;
}

Instant Instant::after_index(Instant base, uint8_t selector, const std::array<Duration, 2>& intervals) {
  // Also keeps the index within the two entries.
  if (selector >= 2) return not_happening();
  return base + intervals[selector];
}

Instant monotonic_now() { return Instant::from_steady(std::chrono::steady_clock::now()); }

Instant beginning_of_time() { return base_pair().instant; }

Instant not_happening() {
  static const Instant far = [] {
    // 36,500 days are 3,153,600,000 seconds, about 3.15e18 ns, which a signed 64-bit count (up to
    // about 9.22e18) can hold.
    constexpr int64_t kHundredYears = 3'153'600'000LL * 1'000'000'000LL;
    int64_t out;
    if (__builtin_add_overflow(monotonic_now().nanos(), kHundredYears, &out)) fatal("far-future instant overflow");
    return Instant::from_nanos(out);
  }();
  return far;
}

Duration instant_to_unix_time(Instant t) {
  const BasePair& base = base_pair();
  const Duration d = t.saturating_since(base.instant);
  const Duration u = Duration(saturating_add(base.wall_since_epoch.count(), d.count()));
  if (u < Duration::zero()) fatal("clock to go forwards from unix epoch");
  return u;
}

std::ostream& operator<<(std::ostream& out, Instant t) { return out << "Instant(" << t.nanos() << "ns)"; }

}  // namespace telvo
