/*
 * Calculates with and prints bit rates held as doubles, and converts between rate, byte count and
 * duration. The two conversions undo each other up to rounding, and both carry the factor of 8
 * between bits and bytes.
 */
#include "engine/common/units.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

#include "engine/common/fatal.h"
#include "engine/common/text.h"

namespace telvo {

Bitrate Bitrate::operator-(Bitrate o) const {
  // NaN needs its own tests because every ordered comparison with it is false.
  if (std::isnan(bps_) || std::isnan(o.bps_) || bps_ < o.bps_) {
    fatal(format("Attempted to subtract Bitrates that would result in overflow. lhs={}, rhs={}", *this, o));
  }
  return Bitrate(bps_ - o.bps_);
}

std::string Bitrate::to_string() const {
  double k = std::floor(std::log10(bps_));
  // Zero gives minus infinity and a negative rate gives NaN; both fall back to plain bits.
  // Otherwise k picks the unit: 2,500,000 has k = 6 and prints as "2.500Mbit/s".
  if (std::isnan(k) || k < 0) k = 0;
  if (k <= 2) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, bps_);
    return std::string(buf, res.ptr) + "bit/s";
  }
  double divisor;
  const char* unit;
  if (k <= 5) {
    divisor = 1e3, unit = "kbit/s";
  } else if (k <= 8) {
    divisor = 1e6, unit = "Mbit/s";
  } else if (k <= 11) {
    divisor = 1e9, unit = "Gbit/s";
  } else {
    divisor = 1e12, unit = "Tbit/s";
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f%s", bps_ / divisor, unit);
  return buf;
}

std::ostream& operator<<(std::ostream& out, Bitrate rate) { return out << rate.to_string(); }

uint64_t DataSize::as_bytes_usize() const {
  fatal_unless(bytes_ >= 0, "negative DataSize cannot be converted to an unsigned size");
  return static_cast<uint64_t>(bytes_);
}

DataSize operator*(Bitrate rate, Duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  // For example, 1 Mbit/s over 20 ms is 20,000 bits, or 2,500 bytes.
  return DataSize(static_cast<int64_t>(std::round(rate.as_f64() * seconds / 8.0)));
}

Duration duration_for_bytes(DataSize size, Bitrate rate) {
  // Dividing by a zero rate would give an infinite or NaN duration, which ends in the fatal call
  // below.
  if (rate.as_f64() == 0.0) return Duration::zero();
  const double seconds = static_cast<double>(size.as_bytes_i64()) * 8.0 / rate.as_f64();
  const double nanos = std::round(seconds * 1e9);
  if (!(nanos >= 0) || !std::isfinite(nanos) || nanos > static_cast<double>(std::numeric_limits<int64_t>::max())) {
    fatal("duration_for_bytes: duration out of range");
  }
  return Duration(static_cast<int64_t>(nanos));
}

}  // namespace telvo
