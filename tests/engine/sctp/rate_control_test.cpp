// The pacer's rate control through a simulated bottleneck (a rate limit
// each way, a drop-tail queue, half the round trip each way, random loss):
// a full shallow queue reads as congestion, losses that rise with the rate
// lower it while steady random loss does not, the window holds what the
// path delivers plus the queue allowed, growth follows the round trip, and
// two flows through one queue share it. All in simulated time.
#include <gtest/gtest.h>

#include "tests/engine/sctp/bulk_flow.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kTransfer = 16 * 1024 * 1024;
const Instant kT0 = Instant::from_nanos(1'000'000'000);
// What the steady state is judged from: the start-up's overshoot, once per
// transfer, comes before.
constexpr Duration kSettled = seconds(1);

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

// What a transfer did from `kSettled` after its start on: the share of its
// data datagrams that the queue dropped, and its goodput as a share of the
// path's payload rate.
struct Steady {
  double queue_drops = 0;
  double goodput = 0;
};

// Moves `bytes` through the flow's path; none when they did not arrive
// within a minute. `each_turn` runs after every application turn.
std::optional<Steady> transfer(BulkFlow& flow, const Path& path, size_t bytes,
                               const std::function<void()>& each_turn = {}) {
  std::optional<WayCounts> settled;
  size_t settled_got = 0;
  flow.start(kT0);
  run_turns(kT0 + seconds(60), bytes, [&] {
    if (each_turn) each_turn();
    if (!settled && flow.started() && flow.sim.now >= *flow.started() + kSettled) {
      settled = flow.data_way();
      settled_got = flow.got();
    }
    return flow.got() >= bytes;
  }, flow);
  if (flow.got() < bytes || !settled) return std::nullopt;
  const WayCounts& end = flow.data_way();
  return Steady{
      static_cast<double>(end.queue_drops - settled->queue_drops) / static_cast<double>(end.sent - settled->sent),
      static_cast<double>(flow.got() - settled_got) / seconds_of(flow.sim.now - *flow.started() - kSettled) /
          path.payload_rate()};
}

// One transfer through `path`: once it runs, the queue drops less than
// `drops` of its datagrams and its goodput is more than `goodput` of the
// path; the pacing rate ends within 1.2 times the path.
void expect_steady(const Path& path, double drops, double goodput) {
  BulkFlow flow(path, 3, true);
  const auto steady = transfer(flow, path, kTransfer);
  ASSERT_TRUE(steady.has_value());
  EXPECT_LT(steady->queue_drops, drops);
  EXPECT_GT(steady->goodput, goodput);
  EXPECT_LT(flow.tx().pacer->rate(flow.sim.now), 1.2 * path.payload_rate());
}

TEST(RateControl, AFullShallowQueueReadsAsCongestion) {
  // 64 KiB at 50 Mbit/s is 10.5 ms of queue, never the 30 ms of delay that
  // once read as congestion: the pacer sent at twice the path and the queue
  // dropped a quarter of its datagrams.
  for (const auto rtt : {milliseconds(20), milliseconds(50)}) {
    SCOPED_TRACE(rtt.count());
    expect_steady(make_path(rtt, 0), 0.002, 0.9);
  }
}

TEST(RateControl, LossesThatRiseWithTheRateLowerIt) {
  // 8 KiB at 50 Mbit/s is 1.3 ms of queue, below the queueing the pacer
  // lets stand: only the losses tell that the rate is above the path.
  expect_steady(make_path(milliseconds(20), 0, kPathBitsPerSecond, 8 * 1024), 0.04, 0.9);
}

TEST(RateControl, SteadyRandomLossDoesNotCollapseTheRate) {
  // The classic windows halve at every loss and move a tenth of the path
  // at 1 % (as usrsctp does); the pacer keeps to what the path delivers.
  for (const double loss : {0.01, 0.03}) {
    SCOPED_TRACE(loss);
    expect_steady(make_path(milliseconds(20), loss), 0.005, 0.85);
  }
}

TEST(RateControl, TheWindowHoldsWhatThePathDeliversPlusTheQueueAllowed) {
  // Once fast growth has ended the window stays within what the path
  // delivers over the minimum RTT plus the 10 ms of queue allowed on a 50 ms
  // path; the window made from the rate, rate x (2 x 50 ms + 100 ms), was
  // more than three times that.
  const Path path = make_path(milliseconds(50), 0);
  BulkFlow flow(path, 3, true);
  uint32_t widest = 0;
  ASSERT_TRUE(transfer(flow, path, kTransfer, [&] {
    if (flow.established() && flow.tx().pacer && !flow.tx().pacer->fast_growth) widest = std::max(widest, flow.tx().cwnd);
  }));
  EXPECT_GT(widest, 0u);
  EXPECT_LE(widest, 1.05 * path.payload_rate() * seconds_of(milliseconds(60)));
}

TEST(RateControl, GrowthFollowsTheRoundTrip) {
  // From the starting 250 kB/s the rate reaches most of the path within a
  // few tens of round trips, on a slow path as on a fast one: no 50 ms
  // period floor and no growth by 1.08 per period once the first doubling
  // ends. The queue is deep enough not to drop.
  struct Case {
    Duration rtt;
    double bits_per_second;
  } cases[] = {{milliseconds(50), 50e6}, {milliseconds(2), 500e6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtt.count());
    const Path path = make_path(c.rtt, 0, c.bits_per_second, 4 * 1024 * 1024);
    BulkFlow flow(path, 3, true);
    OptInstant reached;
    (void)transfer(flow, path, kTransfer, [&] {
      if (!reached && flow.established() && flow.tx().pacer &&
          flow.tx().pacer->rate(flow.sim.now) >= 0.8 * path.payload_rate())
        reached = flow.sim.now;
    });
    ASSERT_TRUE(reached.has_value());
    EXPECT_LT(*reached - *flow.started(), 30 * c.rtt);
  }
}

TEST(RateControl, TwoFlowsThroughOneQueueShareIt) {
  // The second flow starts 2 s after the first; over 8 s from 3 s later
  // each moves between 35 and 65 % of the path.
  const Path path = make_path(milliseconds(20), 0);
  BulkFlow first(path, 3, true), second(path, 4, true);
  constexpr size_t kEndless = SIZE_MAX;
  first.start(kT0);
  run_turns(kT0 + seconds(2), kEndless, {}, first);
  second.start(first.sim.now);
  run_turns(first.sim.now + seconds(3), kEndless, {}, first, second);
  const size_t first_before = first.got(), second_before = second.got();
  const Instant from = first.sim.now;
  run_turns(from + seconds(8), kEndless, {}, first, second);
  const double path_bytes = path.payload_rate() * seconds_of(first.sim.now - from);
  for (const double share : {static_cast<double>(first.got() - first_before) / path_bytes,
                             static_cast<double>(second.got() - second_before) / path_bytes}) {
    EXPECT_GT(share, 0.35);
    EXPECT_LT(share, 0.65);
  }
}

}  // namespace
}  // namespace telvo::sctp::testing
