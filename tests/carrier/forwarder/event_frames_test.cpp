/*
 * Checks the bytes EventFrames builds: each frame is a one-byte tag, a four-byte big-endian length
 * and the payload, appended to one buffer until take() hands it over and leaves it empty. JSON
 * uses the same layout under tag 255.
 */
#include "carrier/event_frames.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace telvo::carrier {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(EventFrames, FramesFollowEachOtherWithBigEndianLengths) {
  EventFrames frames;
  frames.push_frame(0, {});
  frames.push_frame(3, bytes_of("ab"));
  // The three low bytes of this length differ, so a wrong byte order can't pass as 0, 1, 2, 3.
  std::vector<uint8_t> large(0x010203, 0x5A);
  frames.push_frame(4, large);
  ASSERT_EQ(frames.size(), 5u + 7u + 5u + large.size());
  // These 17 bytes are the empty frame (5), the "ab" frame (5 + 2) and the large frame's header
  // (5).
  const std::vector<uint8_t> head(frames.bytes().begin(), frames.bytes().begin() + 17);
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 'a', 'b', 4, 0, 1, 2, 3}));

  const auto taken = frames.take();
  EXPECT_EQ(taken.size(), 5u + 7u + 5u + large.size());
  EXPECT_TRUE(frames.empty());
}

TEST(EventFrames, JsonIsCompactWithSortedKeysAndEscapedUnderTag255) {
  EventFrames frames;
  frames.push_json({{"t", "x"}, {"b", 1}, {"a", "q\"b\\"}});
  const std::string text = R"({"a":"q\"b\\","b":1,"t":"x"})";
  std::vector<uint8_t> expected{255, 0, 0, 0, static_cast<uint8_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(frames.bytes(), expected);
}

TEST(EventFrames, TextThatIsNotUtf8IsReplacedNotFatal) {
  EventFrames frames;
  frames.push_json({{"t", std::string("\xff")}});
  // Skips the tag and length. The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8.
  const std::string text(frames.bytes().begin() + 5, frames.bytes().end());
  EXPECT_EQ(text, "{\"t\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace telvo::carrier
