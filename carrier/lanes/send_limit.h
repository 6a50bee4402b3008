#pragma once
// How much the carrier lets its lanes hold in the engine at once. The limit
// follows the association's measured pacing rate and delays, so that the
// engine holds about twice what the pacer lets be in flight and the rest
// waits in the lane queues, outside the engine.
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
  uint32_t delivery_rate_kbps = 0;
};

// The delay the pacer's largest window is sized by, beyond twice the minimum
// RTT (it keeps a smaller one, from what the path delivers, below that).
inline constexpr uint32_t kWindowMarginMs = 100;

// pacing rate x (2 x min RTT + 100 ms + queue delay) / 4 (twice the pacer's
// window, with the queue delay), kept between the floor and the ceiling; the
// floor without figures, the ceiling when the product does not fit in 64
// bits. The minimum RTT alone, which a fast path rounds to 0 ms, left the
// limit at its floor below the pacer's window, and the limit instead of the
// pacer set the rate.
uint64_t send_limit(const std::optional<RateFigures>& figures);

// Each lane's unsent bytes in the association are kept to about 1 ms of
// sending at the lower of the pacing and delivery rates (at least 32 KiB),
// which the I/O thread tops up at each of its turns; the rest waits in the
// lane queues, where "in" is drained before "file". The association's
// streams take turns a message at a time, so a lane's own limit is enough to
// keep a short message from waiting behind another lane's backlog. Topping
// it up after every read as well kept the pacer at its full rate, above what
// a loopback peer reads, and a queue stood at the peer instead. None while
// the pacer does not run (no rate to go by). Unordered data passes the
// ordered queues, so "mv" is held to neither limit (`lane_never_waits`).
inline constexpr uint32_t kUnsentMs = 1;
inline constexpr uint64_t kUnsentFloor = 32'768;
std::optional<uint64_t> unsent_limit(const std::optional<RateFigures>& figures);

}  // namespace telvo::carrier
