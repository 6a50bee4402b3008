// Statistics snapshots: their timing, and the selected pair of a session
// once ICE has nominated one.
#include "engine/session/stats.h"

#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using std::chrono::milliseconds;

// The first timeout only starts the clock, so the step at 0 ms yields nothing and 1000 ms is the
// earliest snapshot. Before any timeout there is no due time at all.
TEST(StatsSchedule, AtMostOncePerIntervalStartingOneIntervalAfterTheFirstTimeout) {
  StatsSchedule schedule(std::chrono::seconds(1));
  const Instant t0 = Instant::from_nanos(5'000'000'000);
  EXPECT_FALSE(schedule.next_due().has_value());
  struct Step {
    Duration at;
    bool snapshot;
  };
  // The late step at 2300 ms matters most: the next due time is counted from when the snapshot was
  // really taken, giving 3300 ms, not from the 2000 ms at which it was due. That is why 3299 ms is
  // refused and 3300 ms is accepted.
  const Step steps[] = {{milliseconds(0), false},    {milliseconds(500), false}, {milliseconds(1000), true},
                        {milliseconds(1700), false}, {milliseconds(1999), false}, {milliseconds(2300), true},
                        {milliseconds(3299), false}, {milliseconds(3300), true}};
  for (const Step& s : steps) EXPECT_EQ(schedule.take_due(t0 + s.at), s.snapshot) << s.at.count();
  EXPECT_EQ(schedule.next_due(), t0 + milliseconds(4300));
}

TEST(StatsSchedule, RecordsLeaveInOrder) {
  StatsSchedule schedule(std::chrono::seconds(1));
  PeerStats first;
  first.sent_bytes = 1;
  schedule.push(first);
  schedule.push(MediaIngressStats{});
  // Both record kinds share one queue, so std::get also checks the order: it throws if the other
  // kind comes out first.
  EXPECT_EQ(std::get<PeerStats>(*schedule.pop()).sent_bytes, 1u);
  EXPECT_TRUE(std::holds_alternative<MediaIngressStats>(*schedule.pop()));
  EXPECT_FALSE(schedule.pop().has_value());
}

std::vector<PeerStats> peer_stats(const testing::PairPeer& p) {
  std::vector<PeerStats> out;
  for (const auto& e : p.events)
    if (const auto* s = std::get_if<PeerStats>(&e.value)) out.push_back(*s);
  return out;
}

TEST(SessionStats, SelectedPairOnlyOnceNominated) {
  testing::RtcPair pair;
  // A second passes before any answer: a snapshot without a path.
  pair.advance_to(pair.now());
  // The interval starts at a first timeout, so the second is measured from the advance just
  // before.
  pair.advance_to(pair.now() + std::chrono::seconds(1));
  ASSERT_TRUE(pair.drain(pair.a()));
  auto before = peer_stats(pair.a());
  ASSERT_EQ(before.size(), 1u);
  EXPECT_FALSE(before[0].selected_pair.has_value());
  EXPECT_EQ(before[0].timestamp, pair.now());

  auto [ra, rb] = pair.negotiate();
  ASSERT_TRUE(ra && rb);
  const Instant start = pair.now();
  ASSERT_TRUE(pair.run([&] { return pair.now() >= start + std::chrono::seconds(5); }));
  const auto after = peer_stats(pair.a());
  // Five seconds at no more than one snapshot per second. The count is a range because a snapshot
  // taken late pushes back all later ones.
  ASSERT_GE(after.size(), 4u);
  ASSERT_LE(after.size(), 6u);
  for (size_t i = 1; i < after.size(); ++i) EXPECT_GE(after[i].timestamp - after[i - 1].timestamp, std::chrono::seconds(1));
  const PeerStats& last = after.back();
  ASSERT_TRUE(last.selected_pair.has_value());
  EXPECT_EQ(last.selected_pair->local, pair.a().address);
  EXPECT_EQ(last.selected_pair->remote, pair.b().address);
  EXPECT_GT(last.selected_pair->answered_requests, 0u);
  EXPECT_TRUE(last.selected_pair->last_rtt.has_value());
  EXPECT_GT(last.sent_bytes, 0u);
  EXPECT_GT(last.received_bytes, 0u);
  // The live counter may have moved on since the last snapshot, so the snapshot can be lower but
  // not higher.
  EXPECT_LE(last.sent_bytes, pair.a().rtc->sent_bytes());
}

TEST(SessionStats, NoIntervalNoSnapshots) {
  auto config = testing::seeded_config(1);
  // The changed config goes to one peer. The other still produces snapshots in the same run, which
  // proves that three seconds were long enough and that an empty list means switched off.
  config.stats_interval.reset();
  testing::RtcPair pair(std::move(config));
  auto [ra, rb] = pair.negotiate();
  ASSERT_TRUE(ra && rb);
  const Instant start = pair.now();
  ASSERT_TRUE(pair.run([&] { return pair.now() >= start + std::chrono::seconds(3); }));
  EXPECT_TRUE(peer_stats(pair.a()).empty());
  EXPECT_FALSE(peer_stats(pair.b()).empty());
}

}  // namespace
}  // namespace telvo::rtc
