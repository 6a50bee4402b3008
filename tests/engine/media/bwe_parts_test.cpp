#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/media/bwe/acked_bitrate.h"
#include "engine/media/bwe/arrival_groups.h"
#include "engine/media/bwe/loss_based.h"
#include "engine/media/bwe/rate_control.h"
#include "engine/media/bwe/trendline.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant::from_nanos(0) + 100s;
constexpr auto kNormal = BandwidthUsage::Normal;
constexpr auto kOver = BandwidthUsage::Overuse;
constexpr auto kUnder = BandwidthUsage::Underuse;

// One call of RateControl::update: hypothesis, acked bitrate (0: none),
// time since the start, and the estimate and state expected after it.
struct Step {
  BandwidthUsage h;
  double acked;
  Duration at;
  double estimate;
  RateControlState state;
};

struct ControlCase {
  const char* name;
  double initial;
  std::vector<Step> steps;
};

TEST(RateControl, HoldIncreaseAndDecrease) {
  using S = RateControlState;
  const ControlCase cases[] = {
      // acked 100k makes the limit 160k, below the estimate: only the
      // instant of the last change moves.
      {"multiplicative increase over 1 s",
       500'000,
       {{kNormal, 100'000, 0s, 500'000, S::Increase}, {kNormal, 1'000'000, 1s, 540'000, S::Increase}}},
      {"at the 1.5 x acked + 10k limit", 1'600'000, {{kNormal, 1'000'000, 0s, 1'600'000, S::Increase}}},
      {"increase at least 1000, at most 1.5 x acked",
       100'000,
       {{kNormal, 100'000, 0s, 101'000, S::Increase}, {kNormal, 70'000, 1s, 105'000, S::Increase}}},
      {"without acked bitrate nothing moves", 500'000, {{kOver, 0, 0s, 500'000, S::Increase}}},
      {"underuse holds", 500'000, {{kUnder, 1'000'000, 0s, 500'000, S::Hold}}},
      {"decrease 500 ms after the last change",
       1'000'000,
       {{kNormal, 100'000, 0s, 1'000'000, S::Increase}, {kOver, 800'000, 500ms, 680'000, S::Hold}}},
      {"decrease 5 ms after a change when acked is under half",
       2'000'000,
       {{kNormal, 100'000, 0s, 2'000'000, S::Increase}, {kOver, 800'000, 5ms, 680'000, S::Hold}}},
      {"decrease skipped 5 ms after a change",
       2'000'000,
       {{kNormal, 100'000, 0s, 2'000'000, S::Increase},
        {kOver, 1'200'000, 5ms, 2'000'000, S::Decrease},
        // the first normal sample after it only holds, the next increases
        {kNormal, 1'500'000, 10ms, 2'000'000, S::Hold},
        {kNormal, 1'500'000, 1s, 2'160'000, S::Increase}}},
      {"decrease keeps the lower estimate", 500'000, {{kOver, 800'000, 0s, 500'000, S::Hold}}},
      {"lower bound", 500'000, {{kOver, 1000, 0s, 40'000, S::Hold}}},
      // after an overuse at 1 Mbit/s the link capacity is 1 Mbit/s with no
      // deviation: growth near it is additive (1000 bit/s here), not 8 %.
      {"additive near the link capacity",
       1'000'000,
       {{kOver, 1'000'000, 0s, 850'000, S::Hold}, {kNormal, 1'000'000, 1s, 851'000, S::Increase}}},
      {"multiplicative above the link capacity",
       1'000'000,
       {{kOver, 1'000'000, 0s, 850'000, S::Hold},
        {kOver, 900'000, 1s, 765'000, S::Hold},
        {kNormal, 2'000'000, 2s, 826'200, S::Increase}}},
  };
  for (const auto& c : cases) {
    RateControl rc(Bitrate(c.initial));
    for (const auto& s : c.steps) {
      const auto acked = s.acked > 0 ? std::optional(Bitrate(s.acked)) : std::nullopt;
      rc.update(s.h, acked, std::nullopt, t0 + s.at);
      EXPECT_NEAR(rc.estimate().as_f64(), s.estimate, 0.5) << c.name;
      EXPECT_EQ(rc.state(), s.state) << c.name;
      EXPECT_EQ(rc.last_estimate(), rc.estimate()) << c.name;
      EXPECT_EQ(rc.next_update(), t0 + s.at + 25ms) << c.name;
    }
  }
}

TEST(RateControl, RoundTripSetsTheDecreaseSkipWindow) {
  struct Case {
    Duration rtt, since;
    bool skipped;
  };
  // clamp(rtt, 10 ms, 200 ms)
  const Case cases[] = {{5ms, 9ms, true},      {5ms, 10ms, false}, {300ms, 199ms, true},
                        {300ms, 200ms, false}, {50ms, 49ms, true}, {50ms, 50ms, false}};
  for (const auto& c : cases) {
    RateControl rc(Bitrate(1'000'000));
    rc.update(kNormal, Bitrate(100'000), c.rtt, t0);
    rc.update(kOver, Bitrate(800'000), std::nullopt, t0 + c.since);
    EXPECT_EQ(rc.estimate().as_f64() == 1'000'000, c.skipped) << c.rtt.count() << " " << c.since.count();
  }
}

TEST(RateControl, NonFiniteInputsAreIgnored) {
  RateControl rc(Bitrate(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(rc.estimate().as_f64(), RateControl::kMinBps);
  RateControl rc2(Bitrate(1e12));
  EXPECT_EQ(rc2.estimate().as_f64(), RateControl::kMaxBps);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -5.0}) {
    rc2.update(kOver, Bitrate(bad), 1s, t0);
    EXPECT_EQ(rc2.estimate().as_f64(), RateControl::kMaxBps);
  }
}

// Groups of packets sent `spacing` apart, whose queueing delay grows by
// `extra` per group; gives the trendline's verdict after `groups` groups.
BandwidthUsage verdict(Duration spacing, Duration extra, int groups) {
  ArrivalGroups g;
  Trendline t;
  for (int i = 0; i < groups; ++i) {
    const Instant send = t0 + spacing * i;
    const Instant recv = send + 30ms + extra * i;
    if (auto d = g.add(static_cast<uint64_t>(i), send, recv)) t.update(*d, recv);
  }
  return t.hypothesis();
}

TEST(Trendline, DetectsGrowingAndShrinkingDelay) {
  struct Case {
    Duration extra;
    BandwidthUsage expected;
  };
  const Case cases[] = {
      {0ms, kNormal}, {2ms, kOver}, {500us, kOver}, {-2ms, kUnder}, {50us, kNormal},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(10ms, c.extra, 60), c.expected) << c.extra.count();
  // Fewer than 20 points give no slope yet.
  EXPECT_EQ(verdict(10ms, 2ms, 20), kNormal);
}

TEST(Trendline, ThresholdAdaptsWithinItsBounds) {
  Trendline t;
  Instant now = t0;
  // Steady, strongly rising delay drives the threshold up to 600 at most.
  for (int i = 0; i < 2000; ++i) {
    now += 10ms;
    t.update(GroupDelta{10ms, 10ms + Duration(5ms * (i % 7)), now}, now);
    EXPECT_GE(t.threshold(), 6.0);
    EXPECT_LE(t.threshold(), 600.0);
  }
  // Flat delay lets it fall back to the floor.
  for (int i = 0; i < 3000; ++i) {
    now += 10ms;
    t.update(GroupDelta{10ms, 10ms, now}, now);
  }
  EXPECT_DOUBLE_EQ(t.threshold(), 6.0);
  // Extreme peer deltas keep every figure finite.
  for (int64_t v : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    now += 10ms;
    t.update(GroupDelta{10ms, Duration(v), now}, now);
    EXPECT_TRUE(std::isfinite(t.modified_trend()));
    EXPECT_TRUE(std::isfinite(t.threshold()));
  }
}

TEST(ArrivalGroups, SplitsBySendSpanAndKeepsBursts) {
  struct Pkt {
    Duration send, recv;
    bool completes;  // gives a delta
  };
  struct Case {
    const char* name;
    std::vector<Pkt> pkts;
  };
  const Case cases[] = {
      {"groups 5 ms apart", {{0ms, 20ms, false}, {6ms, 26ms, false}, {12ms, 32ms, true}, {18ms, 38ms, true}}},
      {"within 5 ms of the group's first send joins",
       {{0ms, 20ms, false}, {5ms, 25ms, false}, {10ms, 30ms, false}, {16ms, 36ms, true}}},
      {"sent before the group is ignored",
       {{0ms, 20ms, false}, {10ms, 30ms, false}, {9ms, 29ms, false}, {20ms, 40ms, true}}},
      // received closer together than sent, within 5 ms: one burst
      {"burst", {{0ms, 20ms, false}, {10ms, 30ms, false}, {20ms, 32ms, false}, {30ms, 34ms, false}}},
  };
  for (const auto& c : cases) {
    ArrivalGroups g;
    uint64_t seq = 0;
    for (const auto& p : c.pkts) {
      EXPECT_EQ(g.add(seq++, t0 + p.send, t0 + p.recv).has_value(), p.completes) << c.name << " " << seq;
    }
  }
  ArrivalGroups g;
  g.add(0, t0, t0 + 20ms);
  g.add(1, t0 + 1ms, t0 + 22ms);
  g.add(2, t0 + 10ms, t0 + 35ms);
  const auto d = g.add(3, t0 + 20ms, t0 + 45ms);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->send_delta, 9ms);  // between the groups' last packets
  EXPECT_EQ(d->recv_delta, 13ms);
  EXPECT_EQ(d->arrival, t0 + 35ms);
}

TEST(AckedBitrate, WindowsOf500ThenFiftyMilliseconds) {
  AckedBitrate a;
  // 1000 bytes every 8 ms: 1 Mbit/s.
  Instant recv = t0;
  int packets = 0;
  while (!a.estimate()) {
    a.add(1000, recv);
    recv += 8ms;
    ++packets;
  }
  EXPECT_EQ(packets, 64);  // the packet at 504 ms closes the first window
  EXPECT_NEAR(a.estimate()->as_f64(), 1'000'000, 20'000);
  // Halving the rate moves the estimate halfway per 150 ms window.
  for (int i = 0; i < 200; ++i) {
    a.add(500, recv);
    recv += 8ms;
  }
  EXPECT_NEAR(a.estimate()->as_f64(), 500'000, 10'000);
}

TEST(LossBasedEstimator, ThresholdsDecreaseHoldAndIncrease) {
  LossBasedEstimator l;
  EXPECT_EQ(l.state(), LossBasedState::DelayBased);
  EXPECT_TRUE(std::isinf(l.estimate()));
  const Bitrate delay(1'000'000);
  Instant now = t0;
  // Low and moderate loss leave the delay-based estimate alone.
  for (int i = 0; i < 20; ++i) l.update(97, 3, delay, std::nullopt, now += 50ms);
  EXPECT_EQ(l.state(), LossBasedState::DelayBased);
  // 10 % loss: a cut to (1 - ratio / 2), at most every 300 ms.
  for (int i = 0; i < 20; ++i) l.update(90, 10, delay, std::nullopt, now += 50ms);
  EXPECT_EQ(l.state(), LossBasedState::Decreasing);
  const double cut = l.estimate();
  EXPECT_LT(cut, 1'000'000 * 0.95 * 0.95);
  EXPECT_GT(cut, 1'000'000 * 0.95 * 0.95 * 0.95 * 0.95);
  EXPECT_NEAR(l.loss_ratio(), 0.1, 0.02);
  // 3 %: holds, once the weighted ratio has come down.
  for (int i = 0; i < 40; ++i) l.update(97, 3, delay, std::nullopt, now += 50ms);
  const double held = l.estimate();
  EXPECT_LE(held, cut);
  for (int i = 0; i < 40; ++i) l.update(97, 3, delay, std::nullopt, now += 50ms);
  EXPECT_EQ(l.state(), LossBasedState::Decreasing);
  EXPECT_NEAR(l.estimate(), held, 1e-6);
  // No loss: grows, but not while the media is application-limited.
  l.set_app_limited(true);
  for (int i = 0; i < 20; ++i) l.update(100, 0, delay, std::nullopt, now += 50ms);
  EXPECT_NEAR(l.estimate(), held, 1e-6);
  l.set_app_limited(false);
  l.update(100, 0, delay, std::nullopt, now += 1s);
  EXPECT_EQ(l.state(), LossBasedState::Increasing);
  EXPECT_NEAR(l.estimate(), held * 1.08 + 1000, 1e-3);
  // ... until it reaches the delay-based estimate and steps aside.
  for (int i = 0; i < 20; ++i) l.update(100, 0, delay, std::nullopt, now += 1s);
  EXPECT_EQ(l.state(), LossBasedState::DelayBased);
  EXPECT_TRUE(std::isinf(l.estimate()));
}

TEST(LossBasedEstimator, ExtremeInputsStayInBounds) {
  LossBasedEstimator l;
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  Instant now = t0;
  l.update(0, huge, Bitrate(std::numeric_limits<double>::infinity()), std::nullopt, now);  // nothing to cut from
  EXPECT_EQ(l.state(), LossBasedState::DelayBased);
  l.update(0, huge, Bitrate(std::nan("")), Bitrate(std::nan("")), now += 1s);
  EXPECT_EQ(l.state(), LossBasedState::DelayBased);
  for (int i = 0; i < 100; ++i) l.update(huge, huge, Bitrate(500'000), Bitrate(-1), now += 1s);
  EXPECT_EQ(l.estimate(), LossBasedEstimator::kMinBps);
  EXPECT_GE(l.loss_ratio(), 0.0);
  EXPECT_LE(l.loss_ratio(), 1.0);
  l.update(0, 0, std::nullopt, std::nullopt, now += 1s);  // an empty report
  EXPECT_TRUE(std::isfinite(l.loss_ratio()));
}

}  // namespace
}  // namespace telvo::media
