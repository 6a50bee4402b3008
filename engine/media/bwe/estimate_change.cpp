/*
 * Each poll takes the estimator's pending flag before judging the value, so a suppressed value is
 * not offered again until new samples arrive, and the reference stays at the last value returned.
 */
#include "engine/media/bwe/estimate_change.h"

namespace telvo::media {

namespace {

constexpr double kBandLow = 0.95;
constexpr double kBandHigh = 1.05;

}  // namespace

std::optional<Bitrate> EstimateChange::poll(Bwe& bwe, bool mean) {
  const auto& samples = bwe.samples();
  if (samples.empty() || !bwe.take_samples_pending()) return std::nullopt;
  Bitrate value = samples.back().estimate;
  if (mean) {
    double sum = 0;
    for (const auto& s : samples) sum += s.estimate.as_f64();
    value = Bitrate(sum / static_cast<double>(samples.size()));
  }
  if (reported_) {
    const double r = reported_->as_f64();
    const double v = value.as_f64();
    // Once 1,000,000 is announced, 1,040,000 stays silent and 1,060,000 passes.
    if (samples.size() > 1 && v > kBandLow * r && v < kBandHigh * r) return std::nullopt;
    if (samples.size() == 1 && v == r) return std::nullopt;
  }
  reported_ = value;
  return value;
}

}  // namespace telvo::media
