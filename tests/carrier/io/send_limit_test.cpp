// The carrier's send-buffer limit from the association's rate figures, and
// the reading of its switches.
#include "carrier/lanes/send_limit.h"

#include <gtest/gtest.h>

#include "engine/sctp/pacing/knob.h"

namespace telvo::carrier {
namespace {

// The result is kept between 524,288 and 4,194,304 bytes, and a missing sample or a zero rate
// gives the lower bound. In the overflow case the two delays add up to 8,589,934,590, which does
// not fit in 32 bits, and the result must still be the upper bound.
TEST(SendLimit, FromRateFigures) {
  struct Case {
    const char* name;
    std::optional<RateFigures> figures;
    uint64_t expected;
  } cases[] = {
      {"no sample yet", std::nullopt, 524'288},
      {"pacer not started", RateFigures{0, 50, 150}, 524'288},
      {"4 Mbit/s over 350 ms is raised to the floor", RateFigures{4'000, 50, 150}, 524'288},
      {"inside the bounds", RateFigures{60'000, 30, 20}, 2'700'000},
      {"a minimum RTT that rounds to 0 ms keeps the window's margin", RateFigures{84'000, 0, 0}, 2'100'000},
      {"100 Mbit/s over 350 ms is lowered to the ceiling", RateFigures{100'000, 50, 150}, 4'194'304},
      {"delays summed without overflow", RateFigures{4'000'000, 0xFFFFFFFFu, 0xFFFFFFFFu}, 4'194'304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send_limit(c.figures), c.expected);
  }
}

// Rates are in kbit/s, so 800,000 is 100,000 bytes in a millisecond. A delivery rate of 200,000
// would give 25,000 bytes, which is raised to 32,768. A delivery rate of 0 means not measured and
// is passed over instead of being taken as the lower one.
TEST(UnsentLimit, OneMillisecondAtTheLowerRateAndNoneWithoutThePacer) {
  struct Case {
    const char* name;
    std::optional<RateFigures> figures;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"no sample yet", std::nullopt, std::nullopt},
      {"pacer not started", RateFigures{0, 0, 0, 9'000}, std::nullopt},
      {"800 Mbit/s paced, delivery not measured yet", RateFigures{800'000, 0, 0, 0}, 100'000},
      {"paced above what is delivered", RateFigures{800'000, 0, 0, 200'000}, 32'768},
      {"delivered above the pacing rate", RateFigures{400'000, 1, 0, 900'000}, 50'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unsent_limit(c.figures), c.expected);
  }
}

// The comparison is exact: an unset value, other letter case or a trailing blank all leave the
// switch on.
TEST(Switches, OnUnlessExactlyOff) {
  EXPECT_TRUE(sctp::knob_value_enabled(nullptr));
  EXPECT_TRUE(sctp::knob_value_enabled(""));
  EXPECT_TRUE(sctp::knob_value_enabled("OFF"));
  EXPECT_TRUE(sctp::knob_value_enabled("off "));
  EXPECT_FALSE(sctp::knob_value_enabled("off"));
  // The two sizes equal the upper and lower bounds of send_limit, so with the switch on the
  // engine's buffer is as large as the highest limit.
  EXPECT_EQ(engine_send_buffer(true), 4'194'304u);
  EXPECT_EQ(engine_send_buffer(false), 524'288u);
}

}  // namespace
}  // namespace telvo::carrier
