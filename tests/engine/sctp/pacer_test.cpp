// The pacer's worked figures: creation, rate clamps, window, token bucket,
// RTT buckets, the delay decrease and the queueing limits, T3-rtx halving
// and the cap curve.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/sctp/pacing/pacer.h"

namespace telvo::sctp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const Instant kT0 = Instant::from_nanos(100'000'000'000);
constexpr uint32_t kMtu = 1090;

Duration of_seconds_for_test(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

Pacer with_min_rtt(Duration min_rtt, bool fps_cap = false, bool silent = false) {
  Pacer p(kT0, kMtu, fps_cap, silent);
  p.rtt_buckets.push_back({kT0, min_rtt});
  return p;
}

TEST(Pacer, WorkedFigures) {
  struct Case {
    const char* name;
    double got;
    double want;
  };
  Pacer fresh(kT0, kMtu, false, false);
  Pacer low = fresh, high = fresh;
  low.rate_estimate = 10000;
  high.rate_estimate = 2e8;
  Pacer full = fresh;
  full.refill(kT0 + seconds(1), kMtu);
  Pacer fast(kT0, kMtu, false, false);
  fast.rate_estimate = 1e8;
  fast.refill(kT0 + seconds(1), kMtu);
  Pacer steady = with_min_rtt(milliseconds(20));
  steady.fast_growth = false;
  steady.delivery_rate = 1e6;
  Pacer fast_path = steady;
  fast_path.delivery_rate = 1e7;
  Pacer capped(kT0, kMtu, true, false);
  capped.rate_estimate = 5e6;
  capped.send_rate = 100000;
  capped.tokens = 0;
  capped.refill(kT0 + milliseconds(1), kMtu);
  const Case cases[] = {
      {"tokens at creation", fresh.tokens, 5360},
      {"estimate at creation", fresh.rate_estimate, 250000},
      // Nothing delivered yet: the rate stands in for the delivery rate, and
      // while the rate doubles a round trip's worth more may be in flight.
      {"window with M 50 ms, growing fast", double(with_min_rtt(milliseconds(50)).window_bytes(kT0, kMtu)), 25000},
      {"window with M 10 ms, growing fast", double(with_min_rtt(milliseconds(10)).window_bytes(kT0, kMtu)), 5000},
      // Delivered over M = 20 ms plus the 10 ms of queue allowed.
      {"window from the delivery rate", double(steady.window_bytes(kT0, kMtu)), 30000},
      {"window under rate x (2 M + 100 ms)", double(fast_path.window_bytes(kT0, kMtu)), 35000},
      {"window floor 4 MTU", double(fresh.window_bytes(kT0, kMtu)), 4360},
      {"rate floor", low.rate(kT0), 37500},
      {"rate ceiling", high.rate(kT0), 125000000},
      {"refill cap at 250000 B/s", full.tokens, 4360},
      {"refill cap at 100 MB/s: 16 MTU, not half a millisecond", fast.tokens, 16.0 * kMtu},
      {"refill under the send-rate cap: 1 ms at 1 MB/s", capped.tokens, 1000},
      {"m without bucket (ms)", double(fresh.min_rtt_clamped().count()) / 1e6, 50},
      {"M without bucket", double(fresh.min_rtt().count()), 0},
      {"m with M 400 ms (ms)", double(with_min_rtt(milliseconds(400)).min_rtt_clamped().count()) / 1e6, 250},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.got, c.want) << c.name;
}

TEST(Pacer, WaitingSendIsWokenWhenTheTokensAreBack) {
  Pacer p(kT0, kMtu, false, false);
  EXPECT_EQ(p.next_deadline(), std::nullopt);
  p.tokens = -2000;
  p.waiting_for_tokens = true;
  EXPECT_EQ(p.next_deadline(), kT0 + std::chrono::microseconds(8050));
  p.spend(kT0, 100, kMtu);  // a send clears the wait
  EXPECT_EQ(p.next_deadline(), std::nullopt);
  EXPECT_EQ(p.period_sent, 100u);
  EXPECT_EQ(p.sent_since_ack, 100u);
}

TEST(Pacer, RttBucketsSpanOneSecond) {
  Pacer p(kT0, kMtu, false, false);
  p.on_rtt_sample(kT0, milliseconds(40));
  p.on_rtt_sample(kT0 + milliseconds(500), milliseconds(60));
  ASSERT_EQ(p.rtt_buckets.size(), 1u);
  EXPECT_EQ(p.rtt_buckets[0].min_rtt, milliseconds(40));
  p.on_rtt_sample(kT0 + milliseconds(1500), milliseconds(70));
  ASSERT_EQ(p.rtt_buckets.size(), 2u);
  EXPECT_EQ(p.min_rtt(), milliseconds(40));
  // Buckets older than 10 s go; exactly 10 s stays.
  p.on_rtt_sample(kT0 + seconds(10), milliseconds(80));
  EXPECT_EQ(p.rtt_buckets.size(), 3u);
  p.on_rtt_sample(kT0 + seconds(11) + milliseconds(400), milliseconds(90));
  EXPECT_EQ(p.min_rtt(), milliseconds(70));
  EXPECT_EQ(p.period_rtt_samples, 5u);
  EXPECT_EQ(p.period_min_rtt, milliseconds(40));
}

TEST(Pacer, SendRateCountsOnlyTheRecordsStillKept) {
  // M = 100 ms: records older than 400 ms leave the sum the rate is made of.
  Pacer p = with_min_rtt(milliseconds(100));
  struct Step {
    Duration at;
    uint64_t sent;
    double rate;
  } steps[] = {{milliseconds(0), 10000, 100000}, {milliseconds(500), 2000, 20000}, {milliseconds(600), 3000, 50000}};
  for (const auto& step : steps) {
    p.spend(kT0 + step.at, step.sent, kMtu);
    p.on_sack(kT0 + step.at, 0, kMtu);
    EXPECT_DOUBLE_EQ(p.send_rate, step.rate);
  }
}

TEST(Pacer, DelayDecreaseFactorHasAFloorOfOneHalf) {
  // M = m = 100 ms; eight recent SACKs measured 400 ms: 300 ms of queueing,
  // and far more sent than delivered.
  Pacer p = with_min_rtt(milliseconds(100));
  const Instant now = kT0 + seconds(1);
  for (int i = 8; i >= 1; --i) p.ack_records.push_back({now - milliseconds(10 * i), milliseconds(400), 1000, 2000});
  p.on_sack(now, 1000, kMtu);
  EXPECT_EQ(p.queue_delay, milliseconds(300));
  EXPECT_DOUBLE_EQ(p.delivery_rate, 9000 / 0.08);
  EXPECT_DOUBLE_EQ(p.rate_estimate, 0.5 * (9000 / 0.08));
  // Held for M plus the round trip (M and the queueing, at most 250 ms).
  EXPECT_EQ(p.next_decrease_at, now + milliseconds(350));
  EXPECT_FALSE(p.fast_growth);
}

// The queueing that stops growth and the queueing read as congestion follow
// the path's minimum RTT M: 2 and 4 ms on a path faster than 8 ms, M / 4
// and M / 2 up to the 5 and 10 ms that hold from M = 20 ms on, below what a
// shallow bottleneck queue holds.
struct QueueingCase {
  Duration floor_rtt;
  Duration delay;
  bool acted;  // growth stopped and the rate drained, or the rate decreased
};

TEST(Pacer, QueueingThatStopsGrowthFollowsTheMinimumRtt) {
  using std::chrono::microseconds;
  const QueueingCase cases[] = {
      {microseconds(200), microseconds(1900), false}, {microseconds(200), microseconds(2000), true},
      {milliseconds(12), microseconds(2900), false},  {milliseconds(12), milliseconds(3), true},
      {milliseconds(40), microseconds(4900), false},  {milliseconds(40), milliseconds(5), true},
  };
  for (const auto& c : cases) {
    // Past fast growth, a period ends with its minimum RTT at M plus the
    // delay.
    Pacer p = with_min_rtt(c.floor_rtt);
    p.fast_growth = false;
    const Instant now = kT0 + seconds(1);
    p.period_start = now - seconds(1);
    p.period_min_rtt = c.floor_rtt + c.delay;
    p.delivery_rate = 250000;
    p.on_sack(now, 0, kMtu);
    // Below the limit the rate grows; at it, it drains instead.
    if (c.acted) {
      EXPECT_LT(p.rate_estimate, 250000) << "M " << c.floor_rtt.count() << " ns, delay " << c.delay.count() << " ns";
    } else {
      EXPECT_GT(p.rate_estimate, 250000) << "M " << c.floor_rtt.count() << " ns, delay " << c.delay.count() << " ns";
    }
  }
}

TEST(Pacer, OnlyAQueueGrownUnderTheDoublingEndsFastGrowth) {
  // M = 40 ms and 6 ms of queueing, which the period before already had:
  // another flow's queue. The doubling waits, fast growth stays.
  Pacer p = with_min_rtt(milliseconds(40));
  p.delivery_rate = 250000;
  const auto end_period = [&](Instant at, Duration min_rtt) {
    p.period_start = at - milliseconds(50);
    p.period_min_rtt = min_rtt;
    p.period_rtt_samples = 8;
    p.on_sack(at, 0, kMtu);
  };
  const Instant now = kT0 + seconds(1);
  end_period(now, milliseconds(46));
  end_period(now + milliseconds(50), milliseconds(46));
  EXPECT_TRUE(p.fast_growth);
  EXPECT_DOUBLE_EQ(p.rate_estimate, 250000);
  // A period whose queueing grew by the growth limit (5 ms) over the one
  // before ends fast growth and drains.
  end_period(now + milliseconds(100), milliseconds(51));
  EXPECT_FALSE(p.fast_growth);
  EXPECT_LT(p.rate_estimate, 250000);
}

TEST(Pacer, QueueingReadAsCongestionFollowsTheMinimumRtt) {
  using std::chrono::microseconds;
  const QueueingCase cases[] = {
      {microseconds(200), microseconds(3900), false}, {microseconds(200), microseconds(4100), true},
      {milliseconds(12), microseconds(5900), false},  {milliseconds(12), microseconds(6100), true},
      {milliseconds(40), microseconds(9900), false},  {milliseconds(40), microseconds(10100), true},
  };
  for (const bool fps_cap : {false, true}) {
    for (const auto& c : cases) {
      // Eight recent SACKs that all measured M plus the delay, with far more
      // sent than delivered.
      Pacer p = with_min_rtt(c.floor_rtt, fps_cap);
      const Instant now = kT0 + seconds(1);
      for (int i = 8; i >= 1; --i) {
        p.ack_records.push_back({now - milliseconds(5 * i), c.floor_rtt + c.delay, 1000, 2000});
      }
      p.on_sack(now, 1000, kMtu);
      // Without the send-rate cap the rate comes down at once; with it, a
      // congestion episode begins.
      const bool acted = fps_cap ? p.congestion_since.has_value() : p.rate_estimate < 250000;
      EXPECT_EQ(acted, c.acted) << "fps_cap " << fps_cap << ", M " << c.floor_rtt.count() << " ns, delay "
                                << c.delay.count() << " ns";
    }
  }
}

TEST(Pacer, SilentExpiriesHalveOnlyTheSecondTime) {
  struct Case {
    double estimate;
    double after_second;
  } cases[] = {{250000, 125000}, {50000, 37500}};
  for (const auto& c : cases) {
    Pacer p(kT0, kMtu, true, true);
    p.rate_estimate = c.estimate;
    p.on_sack(kT0, 0, kMtu);
    p.on_t3_expiry(kT0);
    EXPECT_DOUBLE_EQ(p.rate_estimate, c.estimate);
    p.on_t3_expiry(kT0);
    EXPECT_DOUBLE_EQ(p.rate_estimate, c.after_second);
    EXPECT_TRUE(p.fast_growth);
  }
  // Without `silent`, and without congestion, nothing halves.
  Pacer quiet(kT0, kMtu, true, false);
  quiet.on_t3_expiry(kT0);
  quiet.on_t3_expiry(kT0);
  EXPECT_DOUBLE_EQ(quiet.rate_estimate, 250000);
  EXPECT_EQ(quiet.t3_expiries_since_sack, 2u);
}

TEST(Pacer, UndeliveredSendsStartTheCapCurve) {
  // Each period's deliveries are held against the sends of the period
  // before: the three periods before this one sent 100000 bytes in 0.5 s,
  // the three up to now delivered 80000 in 0.5 s; the oldest of those saw
  // 5 ms of delay.
  Pacer p = with_min_rtt(milliseconds(10));
  const Instant now = kT0 + seconds(1);
  p.period_records.push_back({milliseconds(150), milliseconds(5), 30000, 0, 0, false});
  p.period_records.push_back({milliseconds(150), milliseconds(5), 30000, 24000, 0, false});
  p.period_records.push_back({milliseconds(200), milliseconds(5), 40000, 24000, 0, false});
  p.period_start = now - milliseconds(150);
  p.period_delivered = 32000;
  p.period_min_rtt = milliseconds(12);
  p.on_sack(now, 0, kMtu);
  ASSERT_EQ(p.cap_epoch, now);
  EXPECT_DOUBLE_EQ(p.cap_base, 200000);
  EXPECT_NEAR(p.cap_k, std::cbrt(72000.0 / 125000), 1e-12);
  EXPECT_NEAR(p.cap_k, 0.832, 1e-3);
  EXPECT_NEAR(p.rate(now), 128000, 1e-6);
  EXPECT_TRUE(p.period_records.empty());
  // The curve climbs back to S after cap_k seconds.
  EXPECT_NEAR(p.rate(now + of_seconds_for_test(p.cap_k)), 200000, 1);
}

TEST(Pacer, DoublingSendsReadAsDelivered) {
  // Each period sent twice what the one before did, and delivered what the
  // one before sent: the path keeps up, and nothing caps the rate.
  Pacer p = with_min_rtt(milliseconds(10));
  const Instant now = kT0 + seconds(1);
  p.period_records.push_back({milliseconds(20), milliseconds(0), 10000, 5000, 0, false});
  p.period_records.push_back({milliseconds(20), milliseconds(0), 20000, 10000, 0, false});
  p.period_records.push_back({milliseconds(20), milliseconds(0), 40000, 20000, 0, false});
  p.period_start = now - milliseconds(20);
  p.period_delivered = 40000;
  p.period_sent = 80000;
  p.period_min_rtt = milliseconds(10);
  p.on_sack(now, 0, kMtu);
  EXPECT_FALSE(p.cap_epoch.has_value());
  EXPECT_TRUE(p.fast_growth);
}

}  // namespace
}  // namespace telvo::sctp
