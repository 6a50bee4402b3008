#include "engine/common/random.h"

#include <gtest/gtest.h>

namespace telvo {
namespace {

// Seeded runs must repeat whichever way a caller draws: the generator's own
// four-byte draw gives what the base's fill-based one gives.
TEST(SeededRandom, OwnDrawMatchesTheFillSequence) {
  for (const uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{0xDEADBEEFCAFEF00D}}) {
    SeededRandom own(seed), filled(seed);
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(own.next_u32(), filled.RandomSource::next_u32()) << seed << " draw " << i;
    }
    // next_u64 goes through the override and stays in step with two fills.
    const uint64_t high = filled.RandomSource::next_u32();
    EXPECT_EQ(own.next_u64(), (high << 32) | filled.RandomSource::next_u32()) << seed;
  }
}

}  // namespace
}  // namespace telvo
