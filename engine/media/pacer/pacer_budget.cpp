/*
 * Tracks sent bytes against a share of the bandwidth estimate. Setting the rate fixes the window
 * that bounds the balance; each spend then pays, earns for the time passed and updates the full
 * mark. An estimate of 1 Mbit/s gives a window of 40625 bytes.
 */
#include "engine/media/pacer/pacer_budget.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvo::media {

namespace {

using namespace std::chrono_literals;

// Bytes a rate carries over `d`, rounded half away from zero and kept
// inside 64 bits.
int64_t bytes_over(Bitrate rate, Duration d) {
  const double bytes = std::round(rate.as_f64() * std::chrono::duration<double>(d).count() / 8.0);
  if (!(bytes > 0)) return 0;
  if (bytes >= 9.2e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(bytes);
}

}  // namespace

void PacerBudget::set_rate(Bitrate estimate) {
  const double bps = estimate.as_f64() * kFactor;
  rate_ = Bitrate(std::isfinite(bps) && bps > 0 ? bps : 0);
  window_ = bytes_over(rate_, 500ms);
  balance_ = std::clamp(balance_, -window_, window_);
}

void PacerBudget::spend(uint64_t bytes, Instant now) {
  if (!last_update_) {
    last_update_ = now;
    return;
  }
  const int64_t earned = bytes_over(rate_, now.saturating_since(*last_update_));
  const int64_t paid = static_cast<int64_t>(std::min<uint64_t>(bytes, std::numeric_limits<int64_t>::max() / 2));
  balance_ = std::max(balance_ - paid, -window_);
  // Earning more than two windows fills the balance even from its floor, so the addition is
  // skipped and cannot overflow.
  balance_ = std::min(earned > window_ * 2 ? window_ : balance_ + earned, window_);
  const double fill = window_ == 0 ? 0.0 : static_cast<double>(balance_) / static_cast<double>(window_);
  // Between the two marks the state stays as it was, so small swings do not restart the time.
  if (!full_since_) {
    if (fill > kHighMark) full_since_ = now;
  } else if (fill < kLowMark) {
    full_since_.reset();
  }
  last_update_ = now;
}

}  // namespace telvo::media
