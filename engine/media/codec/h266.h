#pragma once
// H.266 over RTP (RFC 9328): single NAL unit packets, aggregation packets
// for the parameter sets, fragmentation units and the optional DON.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"
#include "engine/media/codec/h26x_sender.h"

namespace telvo::media {

// Cuts Annex B access units into H.266 payloads.
class H266Packetizer {
 public:
  explicit H266Packetizer(bool with_don) { state_.with_don = with_don; }
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  void packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out);
  H26xSenderState state_;
};

// Rebuilds an Annex B access unit from H.266 payloads.
class H266Depacketizer {
 public:
  explicit H266Depacketizer(bool with_don) : with_don_(with_don) {}
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);
  static bool is_start(std::span<const uint8_t> payload);
  static bool is_end(bool marker, std::span<const uint8_t> payload);

 private:
  bool with_don_;
  std::optional<std::vector<uint8_t>> fragments_;
};

}  // namespace telvo::media
