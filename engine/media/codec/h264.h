#pragma once
// H.264 over RTP (RFC 6184), packetization mode 1: single NAL unit packets,
// STAP-A for the parameter sets and FU-A for NAL units above the budget.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"

namespace telvo::media {

// Cuts Annex B access units into payloads. The last SPS and PPS are kept
// and sent ahead of the next other NAL unit, so every IDR that follows them
// can be decoded.
class H264Packetizer {
 public:
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  void packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out);
  std::optional<std::vector<uint8_t>> sps_;
  std::optional<std::vector<uint8_t>> pps_;
};

// Rebuilds an Annex B access unit from single NAL unit, STAP-A and FU-A
// payloads.
class H264Depacketizer {
 public:
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);
  static bool is_start(std::span<const uint8_t> payload);
  static bool is_end(bool marker, std::span<const uint8_t> payload);

 private:
  // Bytes of the NAL unit being reassembled from FU-A fragments; absent when
  // no start fragment has been seen since the last end.
  std::optional<std::vector<uint8_t>> fragments_;
};

}  // namespace telvo::media
