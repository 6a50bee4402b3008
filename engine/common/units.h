#pragma once
// Rate and size units of the engine.
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/common/time.h"

namespace telvo {

// Bits per second.
class Bitrate {
 public:
  constexpr Bitrate() = default;
  constexpr explicit Bitrate(double bps) : bps_(bps) {}
  static constexpr Bitrate bps(double v) { return Bitrate(v); }
  static constexpr Bitrate kbps(double v) { return Bitrate(v * 1e3); }
  static constexpr Bitrate mbps(double v) { return Bitrate(v * 1e6); }

  constexpr double as_f64() const { return bps_; }
  constexpr auto operator<=>(const Bitrate&) const = default;

  Bitrate operator+(Bitrate o) const { return Bitrate(bps_ + o.bps_); }
  // Stops the process when rhs exceeds lhs or either is not a number.
  Bitrate operator-(Bitrate o) const;
  Bitrate operator*(double f) const { return Bitrate(bps_ * f); }

  // "500bit/s", "1.000kbit/s", "2.500Mbit/s", ... (no blank before the unit).
  std::string to_string() const;

 private:
  double bps_ = 0;
};

std::ostream& operator<<(std::ostream& out, Bitrate rate);

// A byte count.
class DataSize {
 public:
  constexpr DataSize() = default;
  constexpr explicit DataSize(int64_t bytes) : bytes_(bytes) {}
  static constexpr DataSize bytes(int64_t v) { return DataSize(v); }

  constexpr int64_t as_bytes_i64() const { return bytes_; }
  // Stops the process for a negative size.
  uint64_t as_bytes_usize() const;
  constexpr auto operator<=>(const DataSize&) const = default;
  DataSize operator+(DataSize o) const { return DataSize(bytes_ + o.bytes_); }
  DataSize operator-(DataSize o) const { return DataSize(bytes_ - o.bytes_); }

 private:
  int64_t bytes_ = 0;
};

// The size a rate carries over a duration: rate x seconds / 8, rounded half
// away from zero.
DataSize operator*(Bitrate rate, Duration d);

// How long `size` takes at `rate`; zero at a rate of exactly zero.
Duration duration_for_bytes(DataSize size, Bitrate rate);

}  // namespace telvo
