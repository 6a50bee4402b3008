/*
 * Each group delta extends a running sum of queueing delay, whose smoothed value becomes a point
 * in a window ordered by arrival. Once the window is full, a least-squares slope is scaled and
 * compared with the threshold. Until then the slope is 0 and the hypothesis stays Normal.
 * Detection must run before slope_ and the threshold are updated, because it compares against the
 * values left by the previous delta.
 */
#include "engine/media/bwe/trendline.h"

#include <algorithm>
#include <cmath>

namespace telvo::media {

namespace {

double ms(Duration d) { return static_cast<double>(d.count()) / 1e6; }

constexpr uint32_t kMaxDeltas = 1000;
constexpr double kSmoothing = 0.9;
constexpr double kGain = 4.0;
constexpr uint32_t kMaxGainDeltas = 60;
constexpr double kOveruseTimeMs = 10;
constexpr double kMaxThresholdJumpMs = 15;
constexpr double kThresholdUp = 0.0087;
constexpr double kThresholdDown = 0.039;

}  // namespace

void Trendline::update(const GroupDelta& delta, Instant now) {
  // Peer-given instants are saturating, so both deltas are finite; their
  // difference in double cannot overflow.
  const double delay_ms = ms(delta.recv_delta) - ms(delta.send_delta);
  deltas_ = std::min(deltas_ + 1, kMaxDeltas);
  // Groups sent 5 ms apart that arrive 8 ms apart add 3 ms; from zero, the smoothed value becomes
  // 0.3.
  accumulated_ += delay_ms;
  smoothed_ = kSmoothing * smoothed_ + (1 - kSmoothing) * accumulated_;
  if (!std::isfinite(smoothed_)) accumulated_ = smoothed_ = 0;

  if (!first_arrival_) first_arrival_ = delta.arrival;
  const Point p{ms(delta.arrival - *first_arrival_), smoothed_};
  // Sorted insertion makes pop_front() drop the earliest arrival, even if that is the point just
  // added.
  auto at = std::upper_bound(history_.begin(), history_.end(), p.x, [](double x, const Point& q) { return x < q.x; });
  history_.insert(at, p);
  if (history_.size() > kWindow) history_.pop_front();

  double slope = slope_;
  if (history_.size() == kWindow) {
    double mx = 0, my = 0;
    for (const auto& q : history_) mx += q.x, my += q.y;
    mx /= kWindow;
    my /= kWindow;
    double num = 0, den = 0;
    for (const auto& q : history_) {
      num += (q.x - mx) * (q.y - my);
      den += (q.x - mx) * (q.x - mx);
    }
    // If all arrival times are equal, den is 0 and the previous slope is kept.
    if (den != 0 && std::isfinite(num / den)) slope = num / den;
  }
  // A slope of 0.1 gives 8 after 20 deltas, below the initial threshold of 12.5, but 24 from 60
  // deltas on.
  modified_trend_ = std::min(deltas_, kMaxGainDeltas) * slope * kGain;
  detect(slope, ms(delta.send_delta));
  slope_ = slope;
  update_threshold(now);
}

void Trendline::detect(double slope, double send_delta_ms) {
  if (modified_trend_ > threshold_) {
    if (!overuse_ms_) {
      // With 8 ms send deltas the timer reads 4, then 12, so the second delta can signal overuse.
      // Until it does, the earlier hypothesis stands.
      overuse_ms_ = send_delta_ms / 2;
      overuse_count_ = 1;
    } else {
      *overuse_ms_ += send_delta_ms;
      ++overuse_count_;
    }
    // Overuse only once it has lasted and the delay still grows faster.
    if (*overuse_ms_ > kOveruseTimeMs && overuse_count_ >= 2 && slope > slope_) {
      hypothesis_ = BandwidthUsage::Overuse;
      overuse_ms_.reset();
    }
  } else if (modified_trend_ < -threshold_) {
    overuse_ms_.reset();
    hypothesis_ = BandwidthUsage::Underuse;
  } else {
    overuse_ms_.reset();
    hypothesis_ = BandwidthUsage::Normal;
  }
}

void Trendline::update_threshold(Instant now) {
  const double trend = std::fabs(modified_trend_);
  // A spike this far out moves just the timestamp, so an outlier cannot drag the threshold up.
  if (trend > threshold_ + kMaxThresholdJumpMs) {
    last_threshold_update_ = now;
    return;
  }
  const double k = trend < threshold_ ? kThresholdDown : kThresholdUp;
  const double dt = last_threshold_update_ ? std::min(ms(now.saturating_since(*last_threshold_update_)), 100.0) : 0.0;
  // Threshold 12.5, trend 20 and 100 ms give 12.5 + 0.0087 * 7.5 * 100 = 19.025.
  threshold_ = std::clamp(threshold_ + k * (trend - threshold_) * dt, 6.0, 600.0);
  last_threshold_update_ = now;
}

}  // namespace telvo::media
