#pragma once
// Additive-increase / multiplicative-decrease control of the delay-based
// estimate.
#include <cstdint>
#include <optional>

#include "engine/common/time.h"
#include "engine/common/units.h"
#include "engine/media/bwe/smoothed_value.h"
#include "engine/media/bwe/trendline.h"

namespace telvo::media {

// Where the controller is heading.
enum class RateControlState : uint8_t { Decrease = 255, Hold = 0, Increase = 1 };

// Turns the detector's hypothesis and the acknowledged bitrate into an
// estimate: multiplicative growth (8 % a second) while the link capacity is
// unknown, additive growth near a known capacity, and a cut to 85 % of what
// got through on overuse, at most once per round trip unless the estimate is
// more than twice what got through.
class RateControl {
 public:
  static constexpr double kMinBps = 40'000;
  static constexpr double kMaxBps = 10'000'000'000;

  explicit RateControl(Bitrate initial);

  void update(BandwidthUsage hypothesis, std::optional<Bitrate> acked, std::optional<Duration> rtt, Instant now);

  // Moves the next update instant when no update is due.
  void defer_update(Instant next) { next_update_ = next; }

  Bitrate estimate() const { return estimate_; }
  std::optional<Bitrate> last_estimate() const { return last_estimate_; }
  RateControlState state() const { return state_; }
  Instant next_update() const { return next_update_; }
  const SmoothedValue& link_capacity() const { return link_; }

 private:
  void increase(double acked, Instant now);
  void decrease(double acked, Instant now);
  bool outside_link(double acked, bool above) const;

  Bitrate estimate_;
  RateControlState state_ = RateControlState::Increase;
  std::optional<Bitrate> acked_;
  std::optional<Duration> rtt_;
  SmoothedValue link_{0.95};
  OptInstant last_change_;
  std::optional<Bitrate> last_estimate_;
  Instant next_update_;
};

}  // namespace telvo::media
