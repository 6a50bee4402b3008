/*
 * Checks the process-wide time base and the arithmetic built on it. The first use fixes a base
 * instant, and wall-clock conversion and the far-future marker must stay consistent with it across
 * calls and threads.
 */
#include "engine/common/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace telvo {
namespace {

using namespace std::chrono_literals;

TEST(TimeBase, BeginningOfTimeIsFixedOnceAnHourBeforeFirstUse) {
  const Instant before = monotonic_now();
  const Instant base = beginning_of_time();
  const Instant after = monotonic_now();
  EXPECT_EQ(base, beginning_of_time());
  // The base is one hour before the first call's reading (which may have
  // come earlier in this process, so only bound it from above).
  EXPECT_LE(base, after - 1h);
  (void)before;
}

TEST(TimeBase, ThreadsAgreeOnTheBase) {
  std::vector<Instant> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the joins come before the slots are read, so no lock
  // is needed. Run alone, this test can make the threads compete for the first call.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = not_happening(); });
  for (auto& t : threads) t.join();
  for (auto i : seen) EXPECT_EQ(i, seen.front());
}

TEST(TimeBase, NotHappeningIsAHundredYearsAhead) {
  const Instant far = not_happening();
  const Duration ahead = far - monotonic_now();
  // A hundred years of 365 days is 3,153,600,000 seconds. The marker is fixed while the clock
  // moves on, so the distance shrinks; the lower bound allows the process an hour.
  EXPECT_GT(ahead, std::chrono::seconds(3'153'600'000LL - 3600));
  EXPECT_LE(ahead, std::chrono::seconds(3'153'600'000LL));
}

TEST(TimeBase, UnixTimeOfAnInstantBeforeTheBaseIsTheBaseWallClock) {
  const Instant base = beginning_of_time();
  EXPECT_EQ(instant_to_unix_time(base - 10s), instant_to_unix_time(base));
  EXPECT_EQ(instant_to_unix_time(base + 5s) - instant_to_unix_time(base), 5s);
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  const Duration now_unix = instant_to_unix_time(monotonic_now());
  EXPECT_LT(std::chrono::abs(now_unix - std::chrono::duration_cast<Duration>(wall)), 1s);
}

TEST(Instant, ArithmeticSaturatesAndAfterIndexSelects) {
  const Instant far = not_happening();
  // The sum does not fit a signed 64-bit nanosecond count; wrapping would put it before far.
  EXPECT_GT(far + std::chrono::nanoseconds(INT64_MAX), far);
  const Instant a = Instant::from_nanos(1000);
  EXPECT_EQ(a.saturating_since(Instant::from_nanos(2000)), Duration::zero());
  EXPECT_EQ(Instant::from_nanos(2000).saturating_since(a), 1000ns);
  const std::array<Duration, 2> table{1s, 5s};
  EXPECT_EQ(Instant::after_index(a, 0, table), a + 1s);
  EXPECT_EQ(Instant::after_index(a, 1, table), a + 5s);
  // An index past the table's end means the event never comes.
  EXPECT_EQ(Instant::after_index(a, 2, table), not_happening());
}

}  // namespace
}  // namespace telvo
