/*
 * Checks the text form of bit rates and the conversions between rates, sizes and durations,
 * including the operations that must abort the process.
 */
#include "engine/common/units.h"

#include <gtest/gtest.h>

#include <cmath>

namespace telvo {
namespace {

using namespace std::chrono_literals;

TEST(Bitrate, DisplayThresholds) {
  struct Case {
    double bps;
    const char* text;
  } cases[] = {
      {0, "0bit/s"},          {500, "500bit/s"},          {999, "999bit/s"},      {12.5, "12.5bit/s"},
      {1000, "1.000kbit/s"},  {2'500'000, "2.500Mbit/s"}, {1e9, "1.000Gbit/s"},   {1e12, "1.000Tbit/s"},
      {0.5, "0.5bit/s"},      {NAN, "nanbit/s"},          {123456, "123.456kbit/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bitrate(c.bps).to_string(), c.text) << c.bps;
}

TEST(Bitrate, SubtractionThatWouldGoNegativeStops) {
  EXPECT_EQ((Bitrate(5000) - Bitrate(1000)).as_f64(), 4000);
  EXPECT_DEATH((void)(Bitrate(1000) - Bitrate(5000)),
               "Attempted to subtract Bitrates that would result in overflow. lhs=1.000kbit/s, rhs=5.000kbit/s");
}

TEST(Units, DurationForBytesAndBack) {
  EXPECT_EQ(duration_for_bytes(DataSize(1250), Bitrate(10000)), 1s);
  // A zero rate yields a zero duration instead of a division by zero.
  EXPECT_EQ(duration_for_bytes(DataSize(1250), Bitrate(0)), 0s);
  // Eight bits at 3 bit/s take 2.666... s, rounded to the nearest nanosecond.
  EXPECT_EQ(duration_for_bytes(DataSize(1), Bitrate(3)), Duration(2'666'666'667));
  EXPECT_EQ((Bitrate(8000) * 1s).as_bytes_i64(), 1000);
  EXPECT_EQ((Bitrate(12) * 1s).as_bytes_i64(), 2);  // 1.5 rounds away from zero
  // A negative size can be built; only the unsigned conversion aborts.
  EXPECT_DEATH((void)DataSize(-1).as_bytes_usize(), "negative");
}

}  // namespace
}  // namespace telvo
