/*
 * Converts between UNIX nanoseconds and 32.32 fixed-point NTP time by way of floating-point
 * seconds.
 */
#include "engine/media/rtcp/ntp_time.h"

#include <cmath>

namespace telvo::media {

namespace {
constexpr double kNtpEpochOffset = 2208988800.0;  // seconds from 1900 to 1970
constexpr double kTwo32 = 4294967296.0;
}  // namespace

uint64_t ntp_from_unix(UnixTime t) {
  if (t.count() < 0) return 0;
  const double seconds = static_cast<double>(t.count() / 1'000'000'000) +
                         static_cast<double>(t.count() % 1'000'000'000) / 1e9 + kNtpEpochOffset;
  // For 1.5 s after the epoch the upper half becomes 2208988801 and the lower half 0x80000000.
  const double ntp = seconds * kTwo32;
  // Casting a double of 2^64 or more would be undefined, so it saturates first.
  if (!(ntp < 18446744073709551616.0)) return UINT64_MAX;
  return static_cast<uint64_t>(ntp);
}

UnixTime unix_from_ntp(uint64_t ntp) {
  const double seconds = static_cast<double>(ntp) / kTwo32 - kNtpEpochOffset;
  if (seconds < 0) return UnixTime(0);
  // At most 2^32 s less the offset, so the nanoseconds fit 64 bits.
  const double whole = std::floor(seconds);
  return UnixTime(static_cast<int64_t>(whole) * 1'000'000'000 + std::llround((seconds - whole) * 1e9));
}

}  // namespace telvo::media
