/*
 * Keeps acknowledgement records and sums the newest ones in two ways. One walks back from the
 * newest record on every call; the other keeps a window that always reaches the newest record,
 * adding on push and dropping from its old end. Records carry running indices that stay valid when
 * the deque's front is removed. The incremental way relies on records being pushed in time order.
 */
#include "engine/sctp/pacing/ack_records.h"

#include <algorithm>

namespace telvo::sctp {
namespace {

// Whether a walk from the newest record back stops at `r`, having taken
// `rtts` records with an RTT newer than it.
bool stops_at(const AckRecord& r, Instant now, const RecentSpan& span, uint32_t rtts) {
  return r.at < span.floor || (now - r.at > span.limit && rtts >= span.least);
}

void add(RecentAcks& sum, const AckRecord& r) {
  sum.delivered += r.delivered;
  sum.sent += r.sent;
  if (r.rtt) ++sum.rtt_count;
}

}  // namespace

void AckRecords::push_back(const AckRecord& record) {
  records_.push_back(record);
  enter_window(first_index_ + records_.size() - 1);
}

void AckRecords::pop_front() {
  // The record must leave the sums first, while `at` can still read it.
  if (window_begin_ == first_index_) leave_window();
  records_.pop_front();
  ++first_index_;
}

RecentAcks AckRecords::sum(Instant now, const RecentSpan& span) const {
  RecentAcks sum;
  sum.oldest = now;
  for (auto r = records_.rbegin(); r != records_.rend(); ++r) {
    if (stops_at(*r, now, span, sum.rtt_count)) break;
    add(sum, *r);
    if (r->rtt) sum.min_rtt = std::min(sum.min_rtt, *r->rtt);
    sum.oldest = r->at;
  }
  return sum;
}

RecentAcks AckRecords::recent(Instant now, const RecentSpan& span) {
  // A longer limit, a higher least count or an earlier floor may take back
  // records the window has left.
  if (!window_span_ || span.limit > window_span_->limit || span.least > window_span_->least ||
      span.floor < window_span_->floor) {
    rebuild_window(now, span);
  } else {
    while (window_drops_oldest(now, span)) leave_window();
  }
  window_span_ = span;
  RecentAcks sum = window_;
  sum.min_rtt = min_candidates_.empty() ? Duration::max() : *at(min_candidates_.front()).rtt;
  // An empty window gives `now`, so a span measured from it is zero.
  sum.oldest = window_begin_ == first_index_ + records_.size() ? now : at(window_begin_).at;
  return sum;
}

bool AckRecords::window_drops_oldest(Instant now, const RecentSpan& span) const {
  if (window_begin_ == first_index_ + records_.size()) return false;
  const AckRecord& r = at(window_begin_);
  // The record's own RTT is left out, as in the walk: with `least` 8 and 8 RTTs in the window, an
  // oldest record with an RTT sees 7 and stays whatever its age, unless the floor drops it.
  return stops_at(r, now, span, window_.rtt_count - (r.rtt ? 1 : 0));
}

void AckRecords::rebuild_window(Instant now, const RecentSpan& span) {
  const uint64_t end = first_index_ + records_.size();
  uint64_t begin = end;
  uint32_t rtts = 0;
  while (begin > first_index_ && !stops_at(at(begin - 1), now, span, rtts)) {
    --begin;
    if (at(begin).rtt) ++rtts;
  }
  window_ = RecentAcks{};
  min_candidates_.clear();
  // Entering runs from oldest to newest, the order the minimum candidates depend on.
  for (window_begin_ = begin; begin < end; ++begin) enter_window(begin);
}

void AckRecords::leave_window() {
  const AckRecord& r = at(window_begin_);
  window_.delivered -= r.delivered;
  window_.sent -= r.sent;
  if (r.rtt) --window_.rtt_count;
  if (!min_candidates_.empty() && min_candidates_.front() == window_begin_) min_candidates_.pop_front();
  ++window_begin_;
}

// Older candidates with an RTT no smaller go, since the new record outlasts them: 20, 25 followed
// by 22 leaves 20, 22.
void AckRecords::enter_window(uint64_t index) {
  const AckRecord& r = at(index);
  add(window_, r);
  if (!r.rtt) return;
  while (!min_candidates_.empty() && *at(min_candidates_.back()).rtt >= *r.rtt) min_candidates_.pop_back();
  min_candidates_.push_back(index);
}

}  // namespace telvo::sctp
