#pragma once
// AV1 over RTP (the AOM AV1 RTP payload format): OBU elements aggregated
// greedily into payloads behind a one-byte aggregation header.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"

namespace telvo::media {

// Cuts AV1 temporal units (low-overhead OBU streams) into payloads.
class Av1Packetizer {
 public:
  PacketizeResult packetize(size_t budget, std::span<const uint8_t> frame);

 private:
  // One kept OBU: the header with has-size cleared, the optional extension
  // byte, and the payload as a view into the frame.
  struct Obu {
    uint8_t header[2];
    size_t header_size;
    std::span<const uint8_t> payload;
    size_t size() const { return header_size + payload.size(); }
  };
  std::vector<Obu> obus_;  // reused between frames
};

// Rebuilds a low-overhead OBU stream (every OBU with its size) from
// payloads.
class Av1Depacketizer {
 public:
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra);
  static bool is_start(std::span<const uint8_t> payload) { return !payload.empty() && !(payload[0] & 0x80); }
  static bool is_end(bool marker, std::span<const uint8_t> /*payload*/) { return marker; }

 private:
  DepacketizeResult finish_obu(std::vector<uint8_t>& out);
  std::vector<uint8_t> pending_;
};

}  // namespace telvo::media
