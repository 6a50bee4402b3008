#pragma once
// The pacer's record of recent SACKs and the sums it takes over them. Every
// SACK asks for the sums over the newest records (the last round trip, and
// at least a few RTT measurements), so they are kept as records come and
// go instead of being walked for: at a fast sender's thousands of SACKs per
// round trip the walk was an eighth of the sending CPU.
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/common/time.h"

namespace telvo::sctp {

// One SACK: its RTT measurement (if the SACK gave one) and the bytes it
// acknowledged and that were sent since the SACK before it.
struct AckRecord {
  Instant at;
  std::optional<Duration> rtt;
  uint64_t delivered = 0;
  uint64_t sent = 0;
};

// Sums over the newest ack records.
struct RecentAcks {
  uint32_t rtt_count = 0;
  Duration min_rtt = Duration::max();
  uint64_t delivered = 0;
  uint64_t sent = 0;
  Instant oldest;
};

// Which newest records a sum takes: back to the first record before
// `floor`, and no record more than `limit` older than now once `least`
// records with an RTT are taken.
struct RecentSpan {
  Duration limit{};
  uint32_t least = 0;
  Instant floor;
};

class AckRecords {
 public:
  void push_back(const AckRecord& record);
  void pop_front();
  bool empty() const { return records_.empty(); }
  const AckRecord& front() const { return records_.front(); }

  // The sums over the newest records that `span` takes at `now`, walked.
  RecentAcks sum(Instant now, const RecentSpan& span) const;
  // The same sums, kept up to date from the last call: amortised constant
  // time per record while the span's limit does not grow and its floor
  // does not go back (the records it leaves stay left), a walk otherwise.
  RecentAcks recent(Instant now, const RecentSpan& span);

 private:
  // Whether the window's oldest record leaves it at `now`.
  bool window_drops_oldest(Instant now, const RecentSpan& span) const;
  void rebuild_window(Instant now, const RecentSpan& span);
  void leave_window();
  void enter_window(uint64_t index);

  std::deque<AckRecord> records_;
  uint64_t first_index_ = 0;  // the index of `records_.front()` among all records ever pushed

  // The window of `recent`: the records from `window_begin_` on.
  uint64_t window_begin_ = 0;
  RecentAcks window_;  // its sums; `oldest` unused
  // Indices of the window's records with an RTT whose RTT is below that of
  // every newer one: the front is the window's minimum.
  std::deque<uint64_t> min_candidates_;
  std::optional<RecentSpan> window_span_;

  const AckRecord& at(uint64_t index) const { return records_[index - first_index_]; }
};

}  // namespace telvo::sctp
