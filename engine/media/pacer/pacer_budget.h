#pragma once
// The media budget: how much of the estimated bandwidth the media has used.
#include <cstdint>

#include "engine/common/time.h"
#include "engine/common/units.h"

namespace telvo::media {

// A leaky account of bytes against a share of the bandwidth estimate. It
// earns at its rate, pays for what is sent, and holds at most half a second
// of its rate either way. A positive balance is kept from one update to the
// next (it carries), so an idle media fills it; "full since" marks when it
// rose above 80 % of its window, and clears when it falls below 50 %.
class PacerBudget {
 public:
  // Share of the estimate the media may use.
  static constexpr double kFactor = 0.65;
  static constexpr double kHighMark = 0.8;
  static constexpr double kLowMark = 0.5;

  // Sets the rate from a bandwidth estimate; a rate that is not a finite,
  // positive number counts as zero.
  void set_rate(Bitrate estimate);

  // Accounts `bytes` sent at `now` and what was earned since the last call;
  // the first call only starts the clock.
  void spend(uint64_t bytes, Instant now);

  Bitrate rate() const { return rate_; }
  int64_t window() const { return window_; }
  int64_t balance() const { return balance_; }
  OptInstant full_since() const { return full_since_; }
  OptInstant last_update() const { return last_update_; }

 private:
  Bitrate rate_;
  int64_t window_ = 0;
  int64_t balance_ = 0;
  OptInstant full_since_;
  OptInstant last_update_;
};

}  // namespace telvo::media
