#include <gtest/gtest.h>

#include <cstdio>

#include "tests/engine/media/bwe_sim.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;
using sim::BottleneckSim;
using sim::LinkConfig;

TEST(BweTrace, GrowingQueueingDelayDrivesOveruseAndADecrease) {
  // Twice the link's rate into a deep buffer: no loss, only delay.
  BottleneckSim s(LinkConfig{.initial_bps = 2'000'000, .capacity_bps = 1'000'000, .buffer = 5s});
  s.run(3s);
  EXPECT_TRUE(s.saw_overuse);
  EXPECT_LT(s.estimate(), 1'000'000);
  EXPECT_EQ(s.bwe.loss_based().state(), LossBasedState::DelayBased);
}

TEST(BweTrace, FlatDelayIncreasesUpToTheLink) {
  BottleneckSim s(LinkConfig{.initial_bps = 1'000'000, .capacity_bps = 5'000'000});
  double peak = 0;
  s.run(5s);
  EXPECT_GT(s.estimate(), 1'300'000);  // 8 % a second, unhindered
  EXPECT_FALSE(s.saw_overuse);
  for (int i = 0; i < 400; ++i) {
    s.run(100ms);
    peak = std::max(peak, s.estimate());
  }
  EXPECT_GT(peak, 4'000'000);
  EXPECT_LT(peak, 6'000'000);  // stopped at the link, not far beyond
  EXPECT_TRUE(s.saw_overuse);
}

TEST(BweTrace, TenPercentLossDrivesTheLossBasedEstimateDown) {
  BottleneckSim s(
      LinkConfig{.initial_bps = 2'000'000, .capacity_bps = 100'000'000, .random_loss = 0.1, .packet_size = 300});
  s.run(4s);
  double ratio = 0;
  for (int i = 0; i < 10; ++i) {
    s.run(100ms);
    ratio += s.bwe.loss_based().loss_ratio() / 10;
  }
  EXPECT_NE(s.bwe.loss_based().state(), LossBasedState::DelayBased);
  EXPECT_NEAR(ratio, 0.1, 0.03);
  EXPECT_LT(s.bwe.loss_based().estimate(), 1'000'000);
  EXPECT_DOUBLE_EQ(s.estimate(), s.bwe.loss_based().estimate());  // the lower one
  EXPECT_LT(s.estimate(), s.bwe.rate_control().last_estimate()->as_f64());
}

TEST(BweTrace, FollowsABottleneckWithinTwentyPercentAfterTenSeconds) {
  for (double capacity : {1e6, 5e6, 20e6}) {
    // Starting above the link: the controller cannot climb faster than
    // 8 % a second, so a start far below would take longer than 10 s.
    BottleneckSim s(LinkConfig{.initial_bps = 25'000'000, .capacity_bps = capacity});
    s.run(10s);
    double low = 1e300, high = 0;
    for (int i = 0; i < 20; ++i) {
      s.run(100ms);
      low = std::min(low, s.estimate());
      high = std::max(high, s.estimate());
    }
    std::printf("bottleneck %.0f Mbit/s: estimate after 10 s %.3f Mbit/s (%.1f %%), over the next 2 s %.3f .. %.3f\n",
                capacity / 1e6, s.estimate() / 1e6, 100 * s.estimate() / capacity, low / 1e6, high / 1e6);
    EXPECT_GT(low, 0.8 * capacity) << capacity;
    EXPECT_LT(high, 1.2 * capacity) << capacity;
  }
}

}  // namespace
}  // namespace telvo::media
