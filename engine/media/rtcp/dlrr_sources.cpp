/*
 * Holds one record per source in the order the sources were first seen, until a report takes them
 * from the front.
 */
#include "engine/media/rtcp/dlrr_sources.h"

#include <algorithm>

namespace telvo::media {

void DlrrSources::record(Ssrc ssrc, uint32_t last_rr_time, Instant arrival) {
  auto it = std::ranges::find(sources_, ssrc, &Source::ssrc);
  if (it != sources_.end()) {
    // The record keeps its place, so a source that updates often is not pushed behind the others.
    it->last_rr_time = last_rr_time;
    it->arrival = arrival;
    return;
  }
  if (sources_.size() >= kMaxSources) sources_.pop_front();
  sources_.push_back({ssrc, last_rr_time, arrival});
}

std::vector<DlrrSources::Source> DlrrSources::take(size_t max) {
  const auto n = std::min(max, sources_.size());
  std::vector<Source> out(sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(n));
  sources_.erase(sources_.begin(), sources_.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

}  // namespace telvo::media
