#pragma once
// AMR-WB over RTP (RFC 4867): one speech frame per sent payload, in the
// octet-aligned or the bandwidth-efficient form.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"

namespace telvo::media {

// Speech bits of each AMR-WB frame type, or none for the unused types
// (10 to 13).
std::optional<unsigned> amr_wb_frame_bits(unsigned frame_type);

// Turns one frame in storage form (RFC 4867 section 5.3: a header byte
// with FT and Q, then the speech bits) into one payload.
class AmrWbPacketizer {
 public:
  explicit AmrWbPacketizer(bool octet_align) : octet_align_(octet_align) {}
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame) const;

 private:
  bool octet_align_;
};

// Turns a payload with any number of frames back into frames in storage
// form, one after the other.
class AmrWbDepacketizer {
 public:
  explicit AmrWbDepacketizer(bool octet_align) : octet_align_(octet_align) {}
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out) const;

 private:
  bool octet_align_;
};

}  // namespace telvo::media
