#pragma once
// VP8 over RTP (RFC 7741): one partition-0 descriptor per payload, with an
// optional picture id.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"

namespace telvo::media {

// Cuts VP8 frames into payloads; the picture id, when carried, counts frames.
class Vp8Packetizer {
 public:
  explicit Vp8Packetizer(bool with_picture_id = false) : with_picture_id_(with_picture_id) {}
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  uint16_t picture_id_ = 0;  // 15 bits
  bool with_picture_id_;
};

// Strips the payload descriptors and collects the frame's VP8 details.
class Vp8Depacketizer {
 public:
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);
  static bool is_start(std::span<const uint8_t> payload) { return !payload.empty() && (payload[0] & 0x10); }
  static bool is_end(bool marker, std::span<const uint8_t> /*payload*/) { return marker; }

 private:
  std::optional<uint64_t> picture_id_;
  std::optional<uint64_t> tl0_pic_idx_;
};

}  // namespace telvo::media
