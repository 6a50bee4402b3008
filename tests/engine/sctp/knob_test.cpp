// The environment switches. Each is read once per process, so every case
// runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/sctp/pacing/knob.h"

namespace telvo::sctp {
namespace {

// The parser takes the raw string and keeps no state between calls, so all six values can be
// checked in one process, null standing for an unset variable.
TEST(SctpKnob, OnlyExactlyOffTurnsASwitchOff) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{nullptr, true}, {"", true}, {"OFF", true}, {"off ", true}, {"of", true}, {"off", false}};
  for (const auto& c : cases) EXPECT_EQ(knob_value_enabled(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// Exit code 1 for on, 2 for off, 3 when a later change of the variable was seen.
[[noreturn]] void read_twice(const char* value) {
  if (value) {
    setenv("TELVO_SCTP_RATE", value, 1);
  } else {
    unsetenv("TELVO_SCTP_RATE");
  }
  const bool first = sctp_knob_enabled(kKnobRate);
  // Writes the opposite setting, so a fresh read would have to give a different answer: unset
  // gives true, the variable becomes "off", and only a kept true still exits with 1.
  setenv("TELVO_SCTP_RATE", first ? "off" : "on", 1);
  std::exit(sctp_knob_enabled(kKnobRate) != first ? 3 : first ? 1 : 2);
}

TEST(SctpKnobDeathTest, EachValueInAProcessOfItsOwnStaysForTheProcess) {
  // This style runs the test binary anew for each death test, so the child inherits no switch
  // value already read in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(read_twice(nullptr), ::testing::ExitedWithCode(1), "") << "absent";
  EXPECT_EXIT(read_twice(""), ::testing::ExitedWithCode(1), "") << "empty";
  EXPECT_EXIT(read_twice("OFF"), ::testing::ExitedWithCode(1), "") << "upper case";
  EXPECT_EXIT(read_twice("off "), ::testing::ExitedWithCode(1), "") << "trailing space";
  EXPECT_EXIT(read_twice("off"), ::testing::ExitedWithCode(2), "") << "off";
}

const char* says_off(const char*) { return "off"; }
const char* says_nothing(const char*) { return nullptr; }

TEST(SctpKnobDeathTest, ReaderIsInjectableAndEachSwitchHasItsOwnCell) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A null from the reader means on, so `again` is off only if the first answer was kept, and
  // `repair` is on only if that answer stayed with its own switch.
  EXPECT_EXIT(
      {
        const bool silent = sctp_knob_enabled(kKnobSilent, &says_off);
        const bool again = sctp_knob_enabled(kKnobSilent, &says_nothing);
        const bool repair = sctp_knob_enabled(kKnobTimedRepair, &says_nothing);
        std::exit(!silent && !again && repair ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace telvo::sctp
