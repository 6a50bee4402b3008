#pragma once
// The rate at which the peer acknowledged our packets.
#include <cstdint>
#include <optional>

#include "engine/common/time.h"
#include "engine/common/units.h"

namespace telvo::media {

// Measures the acknowledged bitrate over windows of the peer's receive
// times: 500 ms until the first estimate, 150 ms afterwards. Each closed
// window gives a sample (its bytes over its span); the first sample is the
// estimate, later ones move it halfway, which follows a change of the path
// within a few windows while one short burst moves it only partly.
class AckedBitrate {
 public:
  // One acknowledged packet of `bytes`, received by the peer at `recv`.
  void add(uint16_t bytes, Instant recv);
  std::optional<Bitrate> estimate() const { return estimate_; }

 private:
  OptInstant window_start_;
  uint64_t window_bytes_ = 0;
  std::optional<Bitrate> estimate_;
};

}  // namespace telvo::media
