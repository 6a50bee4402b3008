#pragma once
// The audio payload formats that carry the encoder's bytes as they are:
// G.711 and G.722 (RFC 3551), Opus (RFC 7587), comfort noise (RFC 3389) and
// telephone events (RFC 4733), plus the null format that carries any frame
// unchanged.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"

namespace telvo::media {

// G.711, G.722, Opus: consecutive pieces of at most the budget.
PacketizeResult packetize_split(size_t budget, std::span<const uint8_t> frame);
// Comfort noise and telephone events: the whole frame in one payload, or
// `ErrPayloadTooLarge` when it does not fit.
PacketizeResult packetize_whole(size_t budget, std::span<const uint8_t> frame);
// Null: one payload holding the frame, whatever its size (also empty).
PacketizeResult packetize_null(std::span<const uint8_t> frame);

// G.711, G.722, Opus and null payloads: appended as they are.
DepacketizeResult depacketize_passthrough(std::span<const uint8_t> payload, std::vector<uint8_t>& out);
// Comfort noise: appended; an empty payload is too short.
DepacketizeResult depacketize_cn(std::span<const uint8_t> payload, std::vector<uint8_t>& out);

// Telephone-event payloads: the first 4-byte report becomes the frame and
// its event (duration in time at `clock_rate`).
class TelephoneEventDepacketizer {
 public:
  explicit TelephoneEventDepacketizer(uint32_t clock_rate) : clock_rate_(clock_rate) {}
  DepacketizeResult depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out, CodecExtra& extra) const;

 private:
  uint32_t clock_rate_;
};

}  // namespace telvo::media
