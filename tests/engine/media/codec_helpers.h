#pragma once
// Frame builders and a packetize/depacketize driver shared by the codec
// tests.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/random.h"
#include "engine/media/codec/depacketizer.h"
#include "engine/media/codec/packetizer.h"

namespace telvo::media::test {

using Bytes = std::vector<uint8_t>;

inline sdp::PayloadParams params_of(sdp::Codec codec, uint32_t clock_rate = 90000) {
  sdp::PayloadParams p;
  p.pt = Pt{96};
  p.codec = codec;
  p.clock_rate = clock_rate;
  return p;
}

// `n` bytes counting up from `seed`, never forming a start code.
inline Bytes body(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(((seed + i) % 250) + 2);
  return b;
}

// A NAL unit: its header bytes followed by a body of `n` bytes in total.
inline Bytes nal(std::initializer_list<uint8_t> header, size_t n) {
  Bytes b(header);
  auto rest = body(n > b.size() ? n - b.size() : 0, static_cast<uint8_t>(n));
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

// NAL units joined with 4-byte start codes.
inline Bytes annexb(std::initializer_list<Bytes> units) {
  Bytes out;
  for (const auto& u : units) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Feeds payloads to a depacketizer as one frame; the error of the first
// payload that fails, else the frame's bytes.
struct Depacketized {
  Bytes frame;
  CodecExtra extra;
  std::optional<PacketError> error;
};

inline Depacketized depacketize_all(Depacketizer& d, const Payloads& payloads) {
  Depacketized r;
  for (const auto& p : payloads) {
    if (auto done = d.depacketize(p, r.frame, r.extra); !done) {
      r.error = done.error();
      break;
    }
  }
  return r;
}

inline Packetizer packetizer_of(const sdp::PayloadParams& params, bool vp9_layered = true) {
  SeededRandom random(7);
  return Packetizer::make(params, std::nullopt, vp9_layered, random);
}

}  // namespace telvo::media::test
