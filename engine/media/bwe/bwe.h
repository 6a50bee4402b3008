#pragma once
// The send-side bandwidth estimator fed by TWCC feedback.
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "engine/common/time.h"
#include "engine/common/units.h"
#include "engine/media/bwe/acked_bitrate.h"
#include "engine/media/bwe/arrival_groups.h"
#include "engine/media/bwe/loss_based.h"
#include "engine/media/bwe/rate_control.h"
#include "engine/media/bwe/smoothed_value.h"
#include "engine/media/bwe/trendline.h"
#include "engine/media/pacer/pacer_budget.h"
#include "engine/media/streams/twcc_register.h"

namespace telvo::media {

// One estimate as the change detector saw it.
struct EstimateSample {
  Instant at;
  Bitrate estimate;
};

// Estimates the bitrate the path carries from the arrival times TWCC
// reports give back: a delay-based estimate (arrival groups, trendline,
// overuse detector, AIMD rate control) capped by a loss-based one. It
// publishes its estimate to the media budget and keeps the samples that the
// estimate-change events read.
class Bwe {
 public:
  explicit Bwe(Bitrate initial);

  // The per-report steps: `records` are the sent packets to which this
  // report gave their first arrival time, in sequence order (never empty).
  // Packets sent before the newest of them and never acknowledged count as
  // lost (a report shows no gap at its start, so its own not-received
  // statuses would miss losses between reports).
  void handle_report(std::span<const TwccSendRecord* const> records, Instant now, PacerBudget& budget);
  // The time-driven steps of the session's timeout; `padding_possible`
  // tells whether some media can carry padding.
  void handle_timeout(Instant now, bool padding_possible, PacerBudget& budget);

  // The delay-based estimate given out, capped by the loss-based one when
  // that has a ceiling.
  std::optional<Bitrate> last_estimate() const;
  BandwidthUsage hypothesis() const { return trendline_.hypothesis(); }
  bool overusing() const { return hypothesis() == BandwidthUsage::Overuse; }
  // The smoothed round-trip time; none before the first report.
  std::optional<Duration> rtt() const;
  std::optional<Bitrate> acked_bitrate() const { return acked_.estimate(); }
  std::optional<Bitrate> published() const { return published_; }
  // When the session should run the time-driven steps.
  Instant next_update() const { return rate_.next_update(); }

  const RateControl& rate_control() const { return rate_; }
  const Trendline& trendline() const { return trendline_; }
  const LossBasedEstimator& loss_based() const { return loss_; }

  // The estimate samples of the last 3 s (at least one once there is an
  // estimate), and whether they changed since the change detector last
  // looked; taking the flag clears it.
  const std::deque<EstimateSample>& samples() const { return samples_; }
  bool take_samples_pending() { return std::exchange(samples_pending_, false); }

 private:
  void publish(PacerBudget& budget);
  // (received, lost) for one report's records.
  std::pair<uint64_t, uint64_t> count_loss(std::span<const TwccSendRecord* const> records);
  void sample(Instant now);

  ArrivalGroups groups_;
  Trendline trendline_;
  RateControl rate_;
  OptInstant last_report_update_;
  SmoothedValue rtt_{0.125};
  AckedBitrate acked_;
  LossBasedEstimator loss_;
  std::optional<Bitrate> published_;
  OptInstant first_send_;
  std::optional<uint64_t> highest_acked_;
  OptInstant budget_full_since_;
  std::deque<EstimateSample> samples_;
  bool samples_pending_ = false;
};

}  // namespace telvo::media
