/*
 * Checks the byte layout in which events reach the page: a tag byte, a four-byte big-endian
 * length, then the payload, frame after frame in one buffer. Raw bytes, slices of shared buffers
 * and JSON all go through the same layout, and taking the buffer leaves it empty for the next
 * round.
 */
#include "carrier/page/event_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace telvo::carrier {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(EventFrames, FramesFollowEachOtherWithBigEndianLengths) {
  EventFrames frames;
  frames.push_frame(0, {});
  frames.push_frame(3, bytes_of("ab"));
  // The length 0x010203 is written as 0, 1, 2, 3, four different bytes, so a wrong byte order
  // cannot pass.
  std::vector<uint8_t> large(0x010203, 0x5A);
  frames.push_frame(4, large);
  // Received bytes are held by reference and copied only when taken.
  const SharedBytes received(std::vector<uint8_t>{7, 8, 9});
  // The slice starts at offset 1 and is 2 long, so it holds 8 and 9.
  frames.push_slice(1, received.slice(1, 2));
  ASSERT_EQ(frames.size(), 5u + 7u + 5u + large.size() + 7u);

  const auto taken = frames.take();
  ASSERT_EQ(taken.size(), 5u + 7u + 5u + large.size() + 7u);
  // The 17 bytes are the empty frame's 5, the 7 of "ab" with its header, and the large frame's
  // 5-byte header.
  const std::vector<uint8_t> head(taken.begin(), taken.begin() + 17);
  EXPECT_EQ(head, (std::vector<uint8_t>{0, 0, 0, 0, 0, 3, 0, 0, 0, 2, 'a', 'b', 4, 0, 1, 2, 3}));
  EXPECT_TRUE(std::all_of(taken.begin() + 17, taken.end() - 7, [](uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(std::vector<uint8_t>(taken.end() - 7, taken.end()), (std::vector<uint8_t>{1, 0, 0, 0, 2, 8, 9}));
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(frames.size(), 0u);
  EXPECT_TRUE(frames.take().empty());
}

TEST(EventFrames, JsonIsCompactWithSortedKeysAndEscapedUnderTag255) {
  EventFrames frames;
  frames.push_json({{"t", "x"}, {"b", 1}, {"a", "q\"b\\"}});
  const std::string text = R"({"a":"q\"b\\","b":1,"t":"x"})";
  // The text is shorter than 256 bytes, so its length fits in the last length byte.
  std::vector<uint8_t> expected{255, 0, 0, 0, static_cast<uint8_t>(text.size())};
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(frames.take(), expected);
}

TEST(EventFrames, TextThatIsNotUtf8IsReplacedNotFatal) {
  EventFrames frames;
  // The byte 0xFF cannot occur in UTF-8; it comes out as U+FFFD, the three bytes EF BF BD.
  frames.push_json({{"t", std::string("\xff")}});
  const auto taken = frames.take();
  const std::string text(taken.begin() + 5, taken.end());
  EXPECT_EQ(text, "{\"t\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace telvo::carrier
