/*
 * Takes the echoed reference time and the peer's delay off the arrival time, all in the compact
 * NTP form of 16 bits of seconds and 16 bits of fraction.
 */
#include "engine/media/rtcp/report_rtt.h"

#include <chrono>

namespace telvo::media {

namespace {

constexpr uint64_t kNtpEpochOffset = 2208988800ULL;

uint32_t compact_ntp_of(Instant now) {
  const auto since_epoch = instant_to_unix_time(now);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto ns =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
  const auto s = static_cast<uint64_t>(secs.count()) + kNtpEpochOffset;
  const uint64_t fraction = ns * 0xFFFFFFFFULL / 1'000'000'000ULL;
  // Only the low 16 bits of the seconds stay, so the value wraps every 65536 s.
  return static_cast<uint32_t>(((s & 0xFFFF) << 16) | (fraction >> 16));
}

}  // namespace

std::optional<Duration> rtt_from_report(Instant now, uint32_t reference, uint32_t delay) {
  if (delay == 0) return std::nullopt;
  uint32_t n = compact_ntp_of(now);
  // The arithmetic is unsigned, so each subtraction is tested first.
  if (n < delay) return std::nullopt;
  n -= delay;
  if (n < reference) return std::nullopt;
  n -= reference;
  // The low 16 bits are a fraction of 1/65536 s; double keeps every
  // nanosecond of it.
  const auto secs = std::chrono::seconds(n >> 16);
  // 0x8000 gives 0.5 s, or 500,000,000 ns.
  const auto nanos = static_cast<int64_t>(static_cast<double>(n & 0xFFFF) / 65536.0 * 1e9);
  return std::chrono::duration_cast<Duration>(secs + std::chrono::nanoseconds(nanos));
}

}  // namespace telvo::media
