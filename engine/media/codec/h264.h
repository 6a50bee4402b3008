#pragma once
// H.264 over RTP (RFC 6184). Packetization mode 1: single NAL unit packets,
// STAP-A for the parameter sets and FU-A for NAL units above the budget.
// Mode 0 allows single NAL unit packets only.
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
  // `single_nal_only` for packetization mode 0: parameter sets go one by
  // one and a NAL unit above the budget fails the frame with
  // `ErrPayloadTooLarge`, since mode 0 has no way to fragment it.
  explicit H264Packetizer(bool single_nal_only = false) : single_nal_only_(single_nal_only) {}
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  void packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out);
  bool single_nal_only_;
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
