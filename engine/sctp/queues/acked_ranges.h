#pragma once
// The TSNs above the cumulative acknowledgement that gap blocks have
// acknowledged. A SACK repeats every block the receiver still holds, and
// nothing takes an acknowledgement back, so the SACK processing walks only
// the part of each block that is new.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/sctp/serial.h"

namespace telvo::sctp {

class AckedRanges {
 public:
  // Forgets every TSN at or before `cumulative_tsn`.
  void trim(uint32_t cumulative_tsn) {
    std::erase_if(ranges_, [&](const auto& r) { return !serial_after(r.second, cumulative_tsn); });
    for (auto& r : ranges_) {
      if (!serial_after(r.first, cumulative_tsn)) r.first = cumulative_tsn + 1;
    }
  }

  // How many TSNs from `tsn` on are known acknowledged; 0 when `tsn` is not.
  uint32_t run_from(uint32_t tsn) const {
    for (const auto& [first, last] : ranges_) {
      if (!serial_before(tsn, first) && !serial_after(tsn, last)) return last - tsn + 1;
    }
    return 0;
  }

  // The acknowledged runs as (first, last), ascending.
  const std::vector<std::pair<uint32_t, uint32_t>>& ranges() const { return ranges_; }

  // Records `first` to `last` as acknowledged, merged with the ranges it
  // overlaps or touches.
  void add(uint32_t first, uint32_t last) {
    // The ranges before `at` end short of `first` and stay as they are.
    auto at = std::ranges::find_if(ranges_, [&](const auto& r) { return !serial_before(r.second + 1, first); });
    auto end = at;
    for (; end != ranges_.end() && !serial_after(end->first, last + 1); ++end) {
      if (serial_before(end->first, first)) first = end->first;
      if (serial_after(end->second, last)) last = end->second;
    }
    ranges_.insert(ranges_.erase(at, end), {first, last});
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // ascending, apart from each other
};

}  // namespace telvo::sctp
