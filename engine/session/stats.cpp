/*
 * Builds the selected pair's round-trip figures and keeps the snapshot clock and the first-in,
 * first-out queue of records.
 */
#include "engine/session/stats.h"

#include <ranges>

#include "engine/session/ice/candidate_pair.h"

namespace telvo::rtc {

SelectedPairStats selected_pair_stats(TransportProtocol proto, SocketAddr local, SocketAddr remote,
                                      const CandidatePair* nominated) {
  SelectedPairStats stats{proto, local, remote, 0, Duration::zero(), std::nullopt};
  if (!nominated) return stats;
  stats.answered_requests = nominated->responses;
  stats.rtt_total = nominated->rtt_total;
  // Searches from the back, so an unanswered latest check does not hide an earlier round-trip
  // time.
  for (const BindingAttempt& attempt : std::views::reverse(nominated->attempts)) {
    if (auto rtt = attempt.rtt()) {
      stats.last_rtt = rtt;
      break;
    }
  }
  return stats;
}

bool StatsSchedule::take_due(Instant now) {
  if (!last_) {
    last_ = now;
    return false;
  }
  if (now < *last_ + interval_) return false;
  // The next interval counts from this call: at 1 s, a snapshot due at 11 s but taken at 11.3 s
  // makes the next due at 12.3 s.
  last_ = now;
  return true;
}

OptInstant StatsSchedule::next_due() const {
  if (!last_) return std::nullopt;
  return *last_ + interval_;
}

std::optional<StatsRecord> StatsSchedule::pop() {
  if (queue_.empty()) return std::nullopt;
  StatsRecord record = std::move(queue_.front());
  queue_.pop_front();
  return record;
}

}  // namespace telvo::rtc
