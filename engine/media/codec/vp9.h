#pragma once
// VP9 over RTP (RFC 9628): non-flexible mode with one layer and the
// scalability structure on key frames, or flexible mode without references.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"

namespace telvo::media {

// Whether a VP9 frame (its uncompressed header's first byte) is a key frame.
bool vp9_is_keyframe(std::span<const uint8_t> frame);

// Cuts VP9 frames into payloads. The picture id starts at the random value
// given at creation (15 bits) and counts frames.
class Vp9Packetizer {
 public:
  Vp9Packetizer(bool layered, uint16_t first_picture_id)
      : picture_id_(static_cast<uint16_t>(first_picture_id & 0x7FFF)), layered_(layered) {}
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  uint16_t picture_id_;
  uint8_t tl0_pic_idx_ = 0;
  bool layered_;
};

// Strips the payload descriptors and collects the frame's VP9 details.
class Vp9Depacketizer {
 public:
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);
  static bool is_start(std::span<const uint8_t> payload) { return !payload.empty() && (payload[0] & 0x08); }
  static bool is_end(bool marker, std::span<const uint8_t> /*payload*/) { return marker; }

 private:
  std::optional<uint64_t> picture_id_;
  std::optional<uint64_t> tl0_pic_idx_;
  // The last scalability structure's layer sizes.
  std::array<std::optional<uint16_t>, 3> widths_{};
  std::array<std::optional<uint16_t>, 3> heights_{};
};

}  // namespace telvo::media
