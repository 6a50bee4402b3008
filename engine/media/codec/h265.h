#pragma once
// H.265 over RTP (RFC 7798): single NAL unit packets, aggregation packets
// for the parameter sets, fragmentation units, and the optional decoding
// order number (DON) when sprop-max-don-diff is above 0.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"
#include "engine/media/codec/h26x_sender.h"

namespace telvo::media {

// Cuts Annex B access units into H.265 payloads.
class H265Packetizer {
 public:
  explicit H265Packetizer(bool with_don) { state_.with_don = with_don; }
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  void packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out);
  H26xSenderState state_;
};

// Rebuilds an Annex B access unit from H.265 payloads.
class H265Depacketizer {
 public:
  explicit H265Depacketizer(bool with_don) : with_don_(with_don) {}
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);
  static bool is_start(std::span<const uint8_t> payload);
  static bool is_end(bool marker, std::span<const uint8_t> payload);

 private:
  bool with_don_;
  std::optional<std::vector<uint8_t>> fragments_;
};

}  // namespace telvo::media
