#pragma once
// The delay-based detector: a trendline over smoothed queueing delay and the
// adaptive threshold that turns its slope into overuse or underuse.
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/common/time.h"
#include "engine/media/bwe/arrival_groups.h"

namespace telvo::media {

// What the detector concludes about the path.
enum class BandwidthUsage : uint8_t { Overuse = 0, Normal = 1, Underuse = 2 };

// Fits a line through the last 20 (arrival time, smoothed accumulated
// delay) points; a rising delay means a queue is building. The slope, scaled
// by the number of deltas seen, is compared with a threshold that adapts to
// it, so that a path with steady jitter does not look overused.
class Trendline {
 public:
  static constexpr size_t kWindow = 20;

  // One group delta, taken at `now`.
  void update(const GroupDelta& delta, Instant now);

  BandwidthUsage hypothesis() const { return hypothesis_; }
  double slope() const { return slope_; }
  double threshold() const { return threshold_; }
  double modified_trend() const { return modified_trend_; }

 private:
  // `slope` is this sample's; the one before is still in slope_.
  void detect(double slope, double send_delta_ms);
  void update_threshold(Instant now);

  uint32_t deltas_ = 0;
  double accumulated_ = 0;
  double smoothed_ = 0;
  std::optional<Instant> first_arrival_;
  struct Point {
    double x, y;
  };
  std::deque<Point> history_;
  double slope_ = 0;
  double modified_trend_ = 0;
  double threshold_ = 12.5;
  OptInstant last_threshold_update_;
  std::optional<double> overuse_ms_;
  uint32_t overuse_count_ = 0;
  BandwidthUsage hypothesis_ = BandwidthUsage::Normal;
};

}  // namespace telvo::media
