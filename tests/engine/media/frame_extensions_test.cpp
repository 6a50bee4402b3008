// The extension values a received frame carries: the last packet's, with
// the first packet's capture time and frame-level descriptor value, and the
// first packet's dependency descriptor only when the descriptors of all its
// packets describe that one frame.
#include "engine/media/rtp/frame_extensions.h"

#include <gtest/gtest.h>

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kSof = 0x80;
constexpr uint8_t kEof = 0x40;

FramePacket packet(std::optional<Bytes> descriptor) {
  FramePacket p;
  if (descriptor) p.header.ext_vals.user_values.set(DependencyDescriptorBytes{SharedBytes(std::move(*descriptor))});
  return p;
}

Bytes dd(uint8_t flags, uint16_t frame) {
  return {flags, static_cast<uint8_t>(frame >> 8), static_cast<uint8_t>(frame), 0x55};
}

struct DescriptorCase {
  const char* name;
  std::vector<std::optional<Bytes>> descriptors;
  bool one_frame;
};

class Descriptors : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(Descriptors, KeptOnlyForOneWholeFrame) {
  const auto& c = GetParam();
  std::vector<FramePacket> packets;
  for (const auto& d : c.descriptors) packets.push_back(packet(d));
  EXPECT_EQ(descriptors_form_one_frame(packets), c.one_frame);
  const ExtensionValues values = frame_extension_values(packets);
  const auto* kept = values.user_values.get<DependencyDescriptorBytes>();
  if (c.one_frame) {
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(Bytes(kept->bytes.span().begin(), kept->bytes.span().end()), *c.descriptors.front());
  } else {
    EXPECT_EQ(kept, nullptr);
    // Nothing else was in the map, so it is gone.
    EXPECT_TRUE(values.user_values.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Descriptors,
    ::testing::Values(DescriptorCase{"same_frame", {dd(kSof, 7), dd(0, 7), dd(kEof, 7)}, true},
                      DescriptorCase{"single_packet", {dd(kSof | kEof, 300)}, true},
                      DescriptorCase{"last_names_another_frame", {dd(kSof, 7), dd(0, 7), dd(kEof, 8)}, false},
                      DescriptorCase{"no_start", {dd(0, 7), dd(kEof, 7)}, false},
                      DescriptorCase{"no_end", {dd(kSof, 7), dd(0, 7)}, false},
                      DescriptorCase{"middle_without_descriptor", {dd(kSof, 7), std::nullopt, dd(kEof, 7)}, false},
                      // Too short to hold the frame number: the check fails without
                      // reading past the bytes.
                      DescriptorCase{"first_two_bytes", {Bytes{kSof | kEof, 0}}, false},
                      DescriptorCase{"middle_one_byte", {dd(kSof, 7), Bytes{0}, dd(kEof, 7)}, false},
                      DescriptorCase{"last_empty", {dd(kSof, 7), Bytes{}}, false},
                      DescriptorCase{"none_at_all", {std::nullopt, std::nullopt}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FrameExtensions, LastPacketsValuesWithTheFirstPacketsFrameValues) {
  std::vector<FramePacket> packets(3);
  packets[0].header.ext_vals.abs_capture_time = std::chrono::seconds(5);
  packets[0].header.ext_vals.video_orientation = 1;
  packets[0].header.ext_vals.user_values.set(DependencyDescriptorFrameValue{SharedBytes(Bytes{1, 2, 3})});
  packets[2].header.ext_vals.video_orientation = 3;
  packets[2].header.ext_vals.audio_level = -20;
  const ExtensionValues values = frame_extension_values(packets);
  EXPECT_EQ(values.abs_capture_time, std::chrono::seconds(5));
  EXPECT_EQ(values.video_orientation, 3);
  EXPECT_EQ(values.audio_level, -20);
  const auto* frame_value = values.user_values.get<DependencyDescriptorFrameValue>();
  ASSERT_NE(frame_value, nullptr);
  EXPECT_EQ(frame_value->bytes.size(), 3u);
  // A capture time on the last packet only stays.
  packets[0].header.ext_vals.abs_capture_time.reset();
  packets[2].header.ext_vals.abs_capture_time = std::chrono::seconds(9);
  EXPECT_EQ(frame_extension_values(packets).abs_capture_time, std::chrono::seconds(9));
}

}  // namespace
}  // namespace telvo::media
