#include "engine/media/bwe/acked_bitrate.h"

namespace telvo::media {

namespace {
using namespace std::chrono_literals;
constexpr Duration kFirstWindow = 500ms;
constexpr Duration kWindow = 150ms;
constexpr double kSampleWeight = 0.5;
}  // namespace

void AckedBitrate::add(uint16_t bytes, Instant recv) {
  if (!window_start_) {
    window_start_ = recv;
    window_bytes_ = bytes;
    return;
  }
  // A packet the peer received before the window began (reordered) still
  // counts towards it.
  const Duration span = recv.saturating_since(*window_start_);
  if (span < (estimate_ ? kWindow : kFirstWindow)) {
    window_bytes_ += bytes;
    return;
  }
  const double sample = static_cast<double>(window_bytes_) * 8.0 / std::chrono::duration<double>(span).count();
  estimate_ = Bitrate(estimate_ ? estimate_->as_f64() + kSampleWeight * (sample - estimate_->as_f64()) : sample);
  window_start_ = recv;
  window_bytes_ = bytes;
}

}  // namespace telvo::media
