// The ack records' kept sums against a walk over the same records, as SACKs
// come and the oldest records go, with the span's limit, floor and least
// count changing on the way.
#include <gtest/gtest.h>

#include "engine/common/random.h"
#include "engine/sctp/pacing/ack_records.h"

namespace telvo::sctp {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

void expect_same(const RecentAcks& kept, const RecentAcks& walked) {
  EXPECT_EQ(kept.rtt_count, walked.rtt_count);
  EXPECT_EQ(kept.min_rtt, walked.min_rtt);
  EXPECT_EQ(kept.delivered, walked.delivered);
  EXPECT_EQ(kept.sent, walked.sent);
  EXPECT_EQ(kept.oldest, walked.oldest);
}

TEST(AckRecords, KeptSumsMatchTheWalk) {
  SeededRandom random(5);
  AckRecords records;
  Instant now = Instant::from_nanos(1'000'000'000);
  RecentSpan span{milliseconds(20), 8, now};
  for (int i = 0; i < 20000; ++i) {
    now += microseconds(static_cast<int64_t>(random.next_u64() % 3000));
    AckRecord r{now, std::nullopt, random.next_u64() % 5000, random.next_u64() % 5000};
    if (random.next_u64() % 3 != 0) r.rtt = microseconds(static_cast<int64_t>(10000 + random.next_u64() % 40000));
    records.push_back(r);
    while (now - records.front().at > milliseconds(90)) records.pop_front();
    switch (random.next_u64() % 50) {
      case 0: span.limit = milliseconds(static_cast<int64_t>(2 + random.next_u64() % 40)); break;  // longer or shorter
      case 1: span.floor = now - milliseconds(static_cast<int64_t>(random.next_u64() % 30)); break;  // later or earlier
      case 2: span.least = static_cast<uint32_t>(random.next_u64() % 12); break;
      default: break;
    }
    expect_same(records.recent(now, span), records.sum(now, span));
    if (HasFailure()) FAIL() << "record " << i;
  }
}

TEST(AckRecords, EmptyWindowSumsNothingUpToNow) {
  AckRecords records;
  const Instant t = Instant::from_nanos(5'000'000'000);
  records.push_back({t, milliseconds(10), 100, 200});
  // Every record lies before the floor: nothing is taken.
  const RecentSpan span{milliseconds(50), 0, t + milliseconds(1)};
  const RecentAcks kept = records.recent(t + milliseconds(2), span);
  expect_same(kept, records.sum(t + milliseconds(2), span));
  EXPECT_EQ(kept.oldest, t + milliseconds(2));
  EXPECT_EQ(kept.min_rtt, Duration::max());
}

}  // namespace
}  // namespace telvo::sctp
