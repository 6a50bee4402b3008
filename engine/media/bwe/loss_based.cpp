/*
 * Each report goes into a ring of observations, and the weighted loss ratio over that ring then
 * decides whether the ceiling is cut, held or raised. Infinity stands for no ceiling, so taking
 * the lower of two estimates needs no special case. The time of the previous update scales growth,
 * which is why it is refreshed before any early return.
 */
#include "engine/media/bwe/loss_based.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvo::media {

namespace {
using namespace std::chrono_literals;
constexpr Duration kDecreaseInterval = 300ms;
}  // namespace

LossBasedEstimator::LossBasedEstimator() : estimate_(std::numeric_limits<double>::infinity()) {}

double LossBasedEstimator::loss_ratio() const {
  double lost = 0, total = 0, weight = 1;
  for (size_t i = 0; i < count_; ++i) {
    // next_ is the slot written next, so i = 0 reads the newest report: with next_ = 0 the index
    // is 14. Adding kObservations first keeps the unsigned subtraction from wrapping.
    const Observation& o = observations_[(next_ + kObservations - 1 - i) % kObservations];
    lost += weight * o.lost;
    total += weight * (o.lost + o.received);
    weight *= kObservationDecay;
  }
  const double ratio = total > 0 ? lost / total : 0;
  return std::isfinite(ratio) ? std::clamp(ratio, 0.0, 1.0) : 0;
}

namespace {
std::optional<double> usable(std::optional<Bitrate> rate) {
  if (rate && std::isfinite(rate->as_f64()) && rate->as_f64() > 0) return rate->as_f64();
  return std::nullopt;
}
}  // namespace

void LossBasedEstimator::update(uint64_t received, uint64_t lost, std::optional<Bitrate> delay_based,
                                std::optional<Bitrate> acked, Instant now) {
  observations_[next_] = Observation{static_cast<double>(received), static_cast<double>(lost)};
  next_ = (next_ + 1) % kObservations;
  count_ = std::min(count_ + 1, kObservations);
  const Duration since = last_update_ ? now.saturating_since(*last_update_) : 0ns;
  last_update_ = now;

  const std::optional<double> delay = usable(delay_based);
  const double ratio = loss_ratio();

  if (ratio > kDecreaseAbove) {
    // The observation is already stored, so a report inside the interval still weighs on later
    // ratios.
    if (last_decrease_ && now.saturating_since(*last_decrease_) < kDecreaseInterval) return;
    const double base = std::min(estimate_, delay.value_or(std::numeric_limits<double>::infinity()));
    if (!std::isfinite(base)) return;  // nothing yet to cut from
    const double floor = kAckedFloor * usable(acked).value_or(0);
    // With base 1,000,000, ratio 0.4 and 1,000,000 acknowledged, the cut gives 800,000 but the
    // floor lifts it to 850,000. The inner min stops that floor from exceeding the base.
    estimate_ = std::max({base * (1 - ratio / 2), std::min(floor, base), kMinBps});
    state_ = LossBasedState::Decreasing;
    last_decrease_ = now;
    return;
  }
  // Without a ceiling there is nothing to hold or grow; a cut is the one way out of this state.
  if (state_ == LossBasedState::DelayBased) return;
  if (ratio >= kIncreaseBelow || app_limited_) {
    state_ = LossBasedState::Decreasing;
    return;
  }
  state_ = LossBasedState::Increasing;
  const double seconds = std::min(std::chrono::duration<double>(since).count(), 1.0);
  // Reports at the same instant give zero seconds and leave the ceiling unchanged.
  estimate_ = estimate_ * std::pow(kIncreasePerSecond, seconds) + (seconds > 0 ? 1000.0 : 0.0);
  if (!delay || estimate_ >= *delay) {
    estimate_ = std::numeric_limits<double>::infinity();
    state_ = LossBasedState::DelayBased;
  }
}

}  // namespace telvo::media
