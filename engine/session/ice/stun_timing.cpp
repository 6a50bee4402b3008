#include "engine/session/ice/stun_timing.h"

#include <algorithm>

namespace telvo::rtc {

Duration StunTiming::resend_delay(uint64_t n) const {
  if (n == 0) return Duration::zero();
  uint64_t exponent = std::min<uint64_t>(n - 1, max_retransmits);
  // Doubling stops at the cap, so a large N cannot overflow the duration.
  Duration delay = initial_rto;
  for (uint64_t i = 0; i < exponent && delay < max_rto; ++i) delay *= 2;
  delay = std::min(delay, max_rto);
  return std::chrono::duration_cast<std::chrono::milliseconds>(delay);
}

Duration StunTiming::max_request_age() const {
  Duration total = Duration::zero();
  for (uint64_t n = 2; n <= max_retransmits; ++n) total += resend_delay(n);
  return total + resend_delay(max_retransmits);
}

}  // namespace telvo::rtc
