#pragma once
// The loss-based estimate: a ceiling on the send rate that packet loss
// reported in TWCC feedback imposes on top of the delay-based estimate.
#include <array>
#include <cstdint>
#include <optional>

#include "engine/common/time.h"
#include "engine/common/units.h"

namespace telvo::media {

// Where the loss-based estimate stands.
enum class LossBasedState : uint8_t {
  Increasing = 0,  // loss is low: the ceiling rises towards the delay-based estimate
  Decreasing = 1,  // loss is high or moderate: the ceiling falls or holds
  DelayBased = 2,  // no ceiling: the delay-based estimate alone counts
};

// Design, in the spirit of the delay-based controller:
// - The loss ratio is a weighted mean over the last 15 reports (weights
//   0.9^i, newest first), so one bad report does not decide alone.
// - Above 5 % the ceiling is cut to (1 - ratio / 2) times the lower of the
//   ceiling and the delay-based estimate, at most once every 300 ms (about
//   the time the cut takes to show in later reports), but not below 85 % of
//   the acknowledged bitrate: that much got through while the loss
//   happened, and the weighted ratio still remembers losses the earlier
//   cuts have answered.
// - Between 2 % and 5 % it holds: random loss of a lossy link is not a
//   sign of congestion.
// - Below 2 % it grows by 8 % a second, like the delay-based increase, and
//   once it reaches the delay-based estimate it is dropped (state
//   DelayBased, estimate infinite) until loss rises again.
// - While the media is application-limited (the media budget is full) the
//   ceiling does not grow: a lightly used path proves nothing about more.
// The bandwidth estimator takes the lower of the two estimates.
class LossBasedEstimator {
 public:
  static constexpr size_t kObservations = 15;
  static constexpr double kObservationDecay = 0.9;
  static constexpr double kIncreaseBelow = 0.02;
  static constexpr double kDecreaseAbove = 0.05;
  static constexpr double kIncreasePerSecond = 1.08;
  static constexpr double kMinBps = 40'000;
  static constexpr double kAckedFloor = 0.85;

  LossBasedEstimator();

  // One report's received and lost packet counts with the current
  // delay-based estimate and acknowledged bitrate (none, or not finite:
  // unknown).
  void update(uint64_t received, uint64_t lost, std::optional<Bitrate> delay_based, std::optional<Bitrate> acked,
              Instant now);
  // Told when the media budget becomes full (application-limited) or not.
  void set_app_limited(bool limited) { app_limited_ = limited; }

  // Bits per second; infinite without a ceiling.
  double estimate() const { return estimate_; }
  LossBasedState state() const { return state_; }
  // The weighted loss ratio, 0 to 1.
  double loss_ratio() const;

 private:
  struct Observation {
    double received = 0, lost = 0;
  };
  std::array<Observation, kObservations> observations_{};
  size_t count_ = 0;
  size_t next_ = 0;
  double estimate_;
  LossBasedState state_ = LossBasedState::DelayBased;
  OptInstant last_decrease_;
  OptInstant last_update_;
  bool app_limited_ = false;
};

}  // namespace telvo::media
