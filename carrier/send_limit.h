#pragma once
// How much the carrier lets its lanes hold in the engine at once. The limit
// follows the association's measured pacing rate and delays, so that the
// engine holds about two rate-delay products and the rest waits in the lane
// queues, outside the engine.
#include <cstdint>
#include <optional>

namespace telvo::carrier {

inline constexpr uint64_t kSendLimitFloor = 524'288;
inline constexpr uint64_t kSendLimitCeiling = 4'194'304;

// The engine's own send-buffer limit: 4 MiB under the carrier's limit, else
// the 512 KiB floor decides alone.
constexpr uint64_t engine_send_buffer(bool carrier_limit_on) {
  return carrier_limit_on ? kSendLimitCeiling : kSendLimitFloor;
}

// The rate figures the limit is made from (kbit/s and milliseconds).
struct RateFigures {
  uint32_t pacing_rate_kbps = 0;
  uint32_t min_rtt_ms = 0;
  uint32_t queue_delay_ms = 0;
};

// pacing rate x (min RTT + queue delay) / 4, kept between the floor and the
// ceiling; the floor without figures, the ceiling when the product does
// not fit in 64 bits.
uint64_t send_limit(const std::optional<RateFigures>& figures);

}  // namespace telvo::carrier
