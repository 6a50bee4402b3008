#pragma once
// The receiver reference times (RFC 3611 RRTR) the peer's sources sent us,
// one per SSRC, waiting to be answered by a DLRR block in our next extended
// report.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/time.h"

namespace telvo::media {

class DlrrSources {
 public:
  static constexpr size_t kMaxSources = 300;

  struct Source {
    Ssrc ssrc;
    uint32_t last_rr_time = 0;  // compact NTP time of the reference time
    Instant arrival;
  };

  // A newer reference time of a known SSRC replaces its record in place;
  // a new SSRC pushes out the oldest once `kMaxSources` are held.
  void record(Ssrc ssrc, uint32_t last_rr_time, Instant arrival);
  // Removes and returns at most `max` records, the oldest first.
  std::vector<Source> take(size_t max);
  size_t size() const { return sources_.size(); }
  bool empty() const { return sources_.empty(); }
  void clear() { sources_.clear(); }

 private:
  std::deque<Source> sources_;
};

}  // namespace telvo::media
