/*
 * An update with a usable acknowledged bitrate turns the hypothesis into a state and then grows or
 * cuts the estimate. Throughput measured at overuse feeds the link capacity, which later selects
 * proportional or additive growth. Growth and cuts share last_change_: it scales the one and
 * spaces the other. The next update instant moves on by 25 ms even when the bitrate is unusable.
 */
#include "engine/media/bwe/rate_control.h"

#include <algorithm>
#include <cmath>

#include "engine/common/fatal.h"

namespace telvo::media {

namespace {

using namespace std::chrono_literals;

double clamp_bps(double v, double lo, double hi) {
  // std::clamp needs ordered bounds, and a NaN bound fails this comparison too.
  fatal_unless(lo <= hi, "min > max, or either was NaN.");
  return std::clamp(v, lo, hi);
}

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// A start value that is not finite becomes kMinBps. The copy into last_estimate_ relies on
// estimate_ being declared, and so initialised, first.
RateControl::RateControl(Bitrate initial)
    : estimate_(std::isfinite(initial.as_f64()) ? clamp_bps(initial.as_f64(), kMinBps, kMaxBps) : kMinBps),
      last_estimate_(estimate_) {}

void RateControl::update(BandwidthUsage hypothesis, std::optional<Bitrate> acked, std::optional<Duration> rtt,
                         Instant now) {
  // A rate that is not a finite, non-negative number says nothing.
  if (acked && std::isfinite(acked->as_f64()) && acked->as_f64() >= 0) {
    acked_ = acked;
    if (rtt) rtt_ = rtt;
    const double b = acked->as_f64();
    switch (hypothesis) {
      case BandwidthUsage::Normal:
        // Decrease is still set here only when decrease() returned early; a completed cut has
        // already moved to Hold, so the next Normal grows at once.
        if (state_ == RateControlState::Decrease) {
          state_ = RateControlState::Hold;
        } else {
          state_ = RateControlState::Increase;
          increase(b, now);
        }
        break;
      case BandwidthUsage::Underuse:
        state_ = RateControlState::Hold;
        break;
      case BandwidthUsage::Overuse:
        state_ = RateControlState::Decrease;
        // Clearing first makes b the new mean instead of blending it with a capacity that no
        // longer fits.
        if (outside_link(b, false)) link_.clear();
        link_.update(b);
        decrease(b, now);
        break;
    }
    last_estimate_ = estimate_;
  }
  next_update_ = now + 25ms;
}

// Whether `acked` lies more than three deviations below (or above) the
// link capacity's mean.
bool RateControl::outside_link(double acked, bool above) const {
  // A single sample has deviation 0, and without this test any other rate would count as outside.
  if (!link_.mean() || link_.deviation() == 0) return false;
  const double margin = 3 * link_.deviation();
  return above ? acked > *link_.mean() + margin : acked < *link_.mean() - margin;
}

void RateControl::increase(double b, Instant now) {
  const double estimate = estimate_.as_f64();
  if (estimate >= 1.5 * b + 10'000) {
    // No growth, but the clock still advances, so time spent here is not credited to a later step.
    last_change_ = now;
    return;
  }
  const Duration t = last_change_ ? now.saturating_since(*last_change_) : 0ns;
  const auto multiplicative = [&] { return (std::pow(1.08, std::min(seconds(t), 1.0)) - 1) * estimate; };
  double step;
  if (outside_link(b, true)) {
    link_.clear();
    step = multiplicative();
  } else if (link_.mean() && std::fabs(b - *link_.mean()) <= 3 * link_.deviation()) {
    const Duration response = (rtt_ ? *rtt_ : 0ns) + 100ms;
    const double frame_bits = estimate / 30;
    const double packets = std::ceil(frame_bits / 150);
    step = (packets > 0 ? frame_bits / packets : 0) * std::min(seconds(t) / seconds(response), 1.0) * 0.5;
  } else {
    step = multiplicative();
  }
  // The cap can also lower the estimate: with b = 600,000, an estimate of 905,000 passes the check
  // above (limit 910,000) and becomes 900,000.
  const double next = std::min(estimate + std::max(step, 1000.0), 1.5 * b);
  estimate_ = Bitrate(clamp_bps(next, kMinBps, kMaxBps));
  last_change_ = now;
}

void RateControl::decrease(double b, Instant now) {
  const Duration window = rtt_ ? std::clamp<Duration>(*rtt_, 10ms, 200ms) : Duration(100ms);
  const double estimate = estimate_.as_f64();
  // A collapse does not wait for the window: at an estimate of 1,000,000, b = 400,000 cuts to
  // 340,000 immediately.
  if (last_change_ && now.saturating_since(*last_change_) < window && !(b < 0.5 * estimate)) return;
  state_ = RateControlState::Hold;
  // The min keeps a cut from raising the estimate when b is well above it.
  estimate_ = Bitrate(clamp_bps(std::min(estimate, 0.85 * b), kMinBps, kMaxBps));
  last_change_ = now;
}

}  // namespace telvo::media
