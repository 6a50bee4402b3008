/*
 * Draws ICE ufrags, passwords and ids from the operating system's randomness and checks their
 * length, alphabet and uniqueness, then checks that a seeded generator moves on between draws.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/session/ice/ice_credentials.h"

namespace telvo::rtc {
namespace {

TEST(IceCredentials, LengthsAlphabetAndFreshness) {
  OsRandom random;
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvxyzABCDEFGHIJKLMNOPQRSTUVXYZ0123456789";
  // One set spans all three kinds, so the 50 rounds must yield 150 distinct strings.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    for (auto [text, length] : {std::pair{random_ice_ufrag(random), 16u}, std::pair{random_ice_password(random), 22u},
                                std::pair{random_id20(random), 20u}}) {
      EXPECT_EQ(text.size(), length);
      EXPECT_EQ(text.find_first_not_of(kAlphabet), std::string::npos) << text;
      EXPECT_TRUE(seen.insert(text).second) << text;
    }
  }
  SeededRandom seeded(1);
  // Both draws share one generator, so equal ids would mean its state had not advanced.
  EXPECT_NE(random_transaction_id(seeded), random_transaction_id(seeded));
}

}  // namespace
}  // namespace telvo::rtc
