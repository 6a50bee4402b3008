#pragma once
// An exponentially smoothed mean with its variance.
#include <cmath>
#include <optional>

namespace telvo::media {

// Running mean, variance and deviation with smoothing factor `alpha`
// (the weight of a new sample); the first sample becomes the mean. Samples
// that are not finite are ignored, so one bad input cannot poison it.
class SmoothedValue {
 public:
  explicit SmoothedValue(double alpha) : alpha_(alpha) {}

  void update(double x) {
    if (!std::isfinite(x)) return;
    if (!mean_) {
      mean_ = x;
      return;
    }
    const double d = x - *mean_;
    variance_ = (1 - alpha_) * (variance_ + alpha_ * d * d);
    deviation_ = std::sqrt(variance_);
    *mean_ += alpha_ * d;
  }
  void clear() {
    mean_.reset();
    variance_ = deviation_ = 0;
  }

  std::optional<double> mean() const { return mean_; }
  double variance() const { return variance_; }
  double deviation() const { return deviation_; }

 private:
  double alpha_;
  std::optional<double> mean_;
  double variance_ = 0;
  double deviation_ = 0;
};

}  // namespace telvo::media
