/*
 * Turns round-trip statistics into an age limit for repairs, saturating large inputs instead of
 * letting them wrap.
 */
#include "engine/sctp/pacing/timed_repair.h"

#include <algorithm>
#include <limits>

namespace telvo::sctp {

Duration timed_repair_window(uint64_t srtt_ms, double rttvar_ms) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const double var = 4 * std::max(rttvar_ms, 0.0);
  // Converting a double beyond the uint64_t range is undefined, so the cutoff sits just below
  // 2^64, about 1.845e19.
  const uint64_t add = var >= 1.8e19 ? kMax : static_cast<uint64_t>(var);
  const uint64_t ms = add > kMax - srtt_ms ? kMax : srtt_ms + add;
  // Durations hold about 292 years of nanoseconds: cap far below that.
  const uint64_t capped = std::min<uint64_t>(ms, uint64_t{1} << 40);
  return std::max<Duration>(std::chrono::milliseconds(static_cast<int64_t>(capped) + 50), std::chrono::milliseconds(200));
}

}  // namespace telvo::sctp
