/*
 * Extrapolates an RTP timestamp from the newest queued packet to a given instant, in 128-bit
 * integers so the products cannot overflow, with the formula chosen by clock rate.
 */
#include "engine/media/streams/stream_tx_report.h"

#include <chrono>

namespace telvo::media {

namespace {
__extension__ typedef unsigned __int128 Wide;
constexpr uint64_t kMicrosPerSecond = 1'000'000;
}  // namespace

uint64_t sender_report_rtp_time(const std::optional<StreamTxReport::Latest>& latest, Instant now) {
  if (!latest || latest->clock_rate == 0 || latest->wallclock > now) return 0;
  const auto d =
      static_cast<Wide>(std::chrono::duration_cast<std::chrono::microseconds>(now - latest->wallclock).count());
  const Wide r = latest->clock_rate;
  const Wide ts = latest->rtp_time;
  if (r > kMicrosPerSecond) return static_cast<uint64_t>(ts + d * r / kMicrosPerSecond);
  if (r == kMicrosPerSecond) return static_cast<uint64_t>(ts + d);
  // Through microseconds, so a slow clock loses at most one tick.
  const Wide micros = ts * kMicrosPerSecond / r + d;
  // Both divisions round down: at 90000 Hz with d = 0, rtp_time 1 becomes 11 microseconds and then
  // 0 ticks.
  return static_cast<uint64_t>(micros * r / kMicrosPerSecond);
}

}  // namespace telvo::media
