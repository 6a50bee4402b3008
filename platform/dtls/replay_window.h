#pragma once
// The anti-replay window of one epoch's received records (RFC 6347 section
// 4.1.2.6): the highest sequence number taken and which of the 63 below it
// were taken too. Anything older is refused.
#include <cstdint>

namespace telvo::dtls {

class ReplayWindow {
 public:
  static constexpr uint64_t kWidth = 64;

  // True when `sequence` is neither taken already nor below the window.
  bool fresh(uint64_t sequence) const {
    if (!any_ || sequence > highest_) return true;
    uint64_t back = highest_ - sequence;
    return back < kWidth && (taken_ >> back & 1) == 0;
  }

  // Marks `sequence` taken; only for a record that authenticated.
  void take(uint64_t sequence) {
    if (!any_) {
      any_ = true;
      highest_ = sequence;
      taken_ = 1;
    } else if (sequence > highest_) {
      uint64_t ahead = sequence - highest_;
      taken_ = ahead < kWidth ? taken_ << ahead | 1 : 1;
      highest_ = sequence;
    } else if (highest_ - sequence < kWidth) {
      taken_ |= uint64_t{1} << (highest_ - sequence);
    }
  }

 private:
  bool any_ = false;
  uint64_t highest_ = 0;
  uint64_t taken_ = 0;  // bit i: highest_ - i was taken
};

}  // namespace telvo::dtls
