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

  // Records `first` to `last` as acknowledged.
  void add(uint32_t first, uint32_t last) {
    ranges_.emplace_back(first, last);
    std::ranges::sort(ranges_, [](const auto& a, const auto& b) { return serial_before(a.first, b.first); });
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& r : ranges_) {
      if (!merged.empty() && !serial_after(r.first, merged.back().second + 1)) {
        if (serial_after(r.second, merged.back().second)) merged.back().second = r.second;
      } else {
        merged.push_back(r);
      }
    }
    ranges_ = std::move(merged);
  }

 private:
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // ascending, apart from each other
};

}  // namespace telvo::sctp
