#include "engine/media/bwe/bwe.h"

#include <gtest/gtest.h>

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant::from_nanos(0) + 100s;

// Sent packets `first` .. `first + n - 1`, 5 ms apart from `sent`, received
// 30 ms after sending and reported at `reported`.
struct Report {
  std::vector<TwccSendRecord> storage;
  std::vector<const TwccSendRecord*> records;
  Report(uint64_t first, uint64_t n, Instant sent, Instant reported) {
    for (uint64_t i = 0; i < n; ++i) {
      const Instant s = sent + 5ms * static_cast<int64_t>(i);
      storage.push_back(TwccSendRecord{TwccSeq{first + i}, s, 1000, TwccRecvReport{reported, s + 30ms, 1}});
    }
    for (const auto& r : storage) records.push_back(&r);
  }
};

TEST(Bwe, PublishesAnEstimateOnce) {
  Bwe bwe(Bitrate::mbps(1));
  PacerBudget budget;
  EXPECT_EQ(bwe.last_estimate(), Bitrate::mbps(1));
  Report a(0, 10, t0, t0 + 100ms);
  bwe.handle_report(a.records, t0 + 100ms, budget);
  EXPECT_EQ(bwe.published(), Bitrate::mbps(1));
  EXPECT_DOUBLE_EQ(budget.rate().as_f64(), 650'000);
  // Another report with the same estimate leaves the budget alone.
  budget.set_rate(Bitrate::mbps(2));
  Report b(10, 10, t0 + 50ms, t0 + 150ms);
  bwe.handle_report(b.records, t0 + 150ms, budget);
  EXPECT_DOUBLE_EQ(budget.rate().as_f64(), 1'300'000);
}

TEST(Bwe, SmoothsTheLargestRoundTripOfEachReport) {
  Bwe bwe(Bitrate::mbps(1));
  PacerBudget budget;
  EXPECT_FALSE(bwe.rtt());
  Report a(0, 10, t0, t0 + 145ms);  // the first packet waited longest: 145 ms
  bwe.handle_report(a.records, t0 + 145ms, budget);
  EXPECT_EQ(bwe.rtt(), 145ms);
  Report b(10, 1, t0 + 1s, t0 + 1s + 265ms);
  bwe.handle_report(b.records, t0 + 1s + 265ms, budget);
  EXPECT_EQ(bwe.rtt(), 160ms);  // 145 + 0.125 x 120
}

TEST(Bwe, LossCapsTheEstimateAndSamplesFollowIt) {
  Bwe bwe(Bitrate::mbps(1));
  PacerBudget budget;
  Report a(0, 10, t0, t0 + 100ms);
  bwe.handle_report(a.records, t0 + 100ms, budget);
  bwe.handle_timeout(t0 + 100ms, false, budget);
  EXPECT_EQ(bwe.samples().size(), 1u);
  EXPECT_TRUE(bwe.take_samples_pending());
  bwe.handle_timeout(t0 + 200ms, false, budget);  // unchanged: one sample
  EXPECT_EQ(bwe.samples().size(), 1u);
  EXPECT_FALSE(bwe.take_samples_pending());
  bwe.handle_timeout(t0 + 10s, false, budget);  // a lone sample stays however old
  EXPECT_EQ(bwe.samples().size(), 1u);
  EXPECT_FALSE(bwe.take_samples_pending());

  // 10 to 19 never arrive: ten lost of thirty weighted.
  Report b(20, 10, t0 + 10s, t0 + 10s + 100ms);
  bwe.handle_report(b.records, t0 + 10s + 100ms, budget);
  ASSERT_EQ(bwe.loss_based().state(), LossBasedState::Decreasing);
  const double ratio = 10.0 / 29.0;
  EXPECT_NEAR(bwe.last_estimate()->as_f64(), 1'000'000 * (1 - ratio / 2), 1);
  EXPECT_EQ(bwe.rate_control().last_estimate(), Bitrate::mbps(1));
  EXPECT_EQ(bwe.published(), bwe.last_estimate());
  EXPECT_EQ(budget.rate(), *bwe.last_estimate() * 0.65);

  bwe.handle_timeout(t0 + 10s + 100ms, false, budget);
  // The new sample arrives; the 10 s old one goes now that a newer exists.
  ASSERT_EQ(bwe.samples().size(), 1u);
  EXPECT_EQ(bwe.samples().front().estimate, *bwe.last_estimate());
  EXPECT_TRUE(bwe.take_samples_pending());
}

TEST(Bwe, TimeDrivenRateUpdatesOnlyAfterRecentReports) {
  Bwe bwe(Bitrate::mbps(1));
  PacerBudget budget;
  bwe.handle_timeout(t0, false, budget);  // no report yet
  EXPECT_EQ(bwe.next_update(), t0 + 25ms);
  Report a(0, 10, t0, t0 + 45ms);  // round trip 45 ms: recent means 50 ms
  bwe.handle_report(a.records, t0 + 45ms, budget);
  EXPECT_EQ(bwe.next_update(), t0 + 70ms);
  bwe.handle_timeout(t0 + 95ms, false, budget);  // 50 ms after: updates
  EXPECT_EQ(bwe.next_update(), t0 + 120ms);
  bwe.handle_timeout(t0 + 96ms, false, budget);  // 51 ms: only the deadline moves
  EXPECT_EQ(bwe.next_update(), t0 + 121ms);

  Bwe fast(Bitrate::mbps(1));
  Report b(0, 1, t0, t0 + 10ms);  // 10 ms round trip: recent means 20 ms
  fast.handle_report(b.records, t0 + 10ms, budget);
  fast.handle_timeout(t0 + 31ms, false, budget);
  EXPECT_EQ(fast.next_update(), t0 + 41ms);
}

TEST(Bwe, RefreshesTheBudgetWhenPaddingIsPossible) {
  Bwe bwe(Bitrate::mbps(1));
  PacerBudget budget;
  budget.set_rate(Bitrate::mbps(1));
  bwe.handle_timeout(t0, false, budget);
  EXPECT_FALSE(budget.last_update());
  bwe.handle_timeout(t0, true, budget);
  EXPECT_EQ(budget.last_update(), t0);
  bwe.handle_timeout(t0 + 499ms, true, budget);
  EXPECT_EQ(budget.last_update(), t0);
  bwe.handle_timeout(t0 + 500ms, true, budget);
  EXPECT_EQ(budget.last_update(), t0 + 500ms);
  EXPECT_EQ(budget.balance(), budget.window());
  EXPECT_TRUE(budget.full_since());
}

}  // namespace
}  // namespace telvo::media
