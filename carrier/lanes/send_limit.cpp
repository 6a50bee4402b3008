/*
 * Turns measured rates and delays into byte limits: kbit/s times ms gives bits, so dividing by 8
 * yields bytes and dividing by 4 twice that.
 */
#include "carrier/lanes/send_limit.h"

#include <algorithm>

namespace telvo::carrier {

uint64_t send_limit(const std::optional<RateFigures>& figures) {
  if (!figures) return kSendLimitFloor;
  const uint64_t delay = 2 * uint64_t{figures->min_rtt_ms} + kWindowMarginMs + figures->queue_delay_ms;
  uint64_t product = 0;
  if (__builtin_mul_overflow(uint64_t{figures->pacing_rate_kbps}, delay, &product)) return kSendLimitCeiling;
  // 100,000 kbit/s with 20 ms RTT and no queue delay: 100,000 x 140 / 4 = 3,500,000 bytes.
  return std::clamp<uint64_t>(product / 4, kSendLimitFloor, kSendLimitCeiling);
}

std::optional<uint64_t> unsent_limit(const std::optional<RateFigures>& figures) {
  if (!figures || figures->pacing_rate_kbps == 0) return std::nullopt;
  uint64_t kbps = figures->pacing_rate_kbps;
  // A zero delivery rate is left out, as it would pull the limit to the floor.
  if (figures->delivery_rate_kbps > 0) kbps = std::min<uint64_t>(kbps, figures->delivery_rate_kbps);
  return std::max(kbps * kUnsentMs / 8, kUnsentFloor);
}

}  // namespace telvo::carrier
