#pragma once
// What the H.265 and H.266 packetizers share: the kept parameter sets, the
// decoding order number (DON) and the single-unit and fragment payloads,
// which differ between the two only in their header bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/media/codec/codec_frame.h"
#include "engine/sdp/payload_params.h"

namespace telvo::media {

// Budgets above this are capped: the H.265/H.266 packetizers aim at one MTU.
inline constexpr size_t kH26xMaxBudget = 1200;

// Whether a payload type sends the DON: sprop-max-don-diff above 0.
inline bool h26x_uses_don(const sdp::PayloadParams& params) {
  return params.format.sprop_max_don_diff.value_or(0) != 0;
}

struct H26xSenderState {
  std::optional<std::vector<uint8_t>> vps;
  std::optional<std::vector<uint8_t>> sps;
  std::optional<std::vector<uint8_t>> pps;
  bool with_don = false;
  uint16_t don = 0;

  // Bytes the DON adds to a payload.
  size_t don_size() const { return with_don ? 2 : 0; }
  // Appends the next DON to `p` and counts the unit it belongs to.
  void put_don(std::vector<uint8_t>& p);
  // The kept parameter sets in sending order (VPS, SPS, PPS).
  std::vector<const std::vector<uint8_t>*> kept() const;
  void forget();

  // `nal` (at least 2 bytes) as a single NAL unit packet, the DON after its
  // 2-byte header.
  void send_single(std::span<const uint8_t> nal, Payloads& out);
  // The bytes of `nal` after its 2-byte header in fragmentation units with
  // payload header `h0 h1` and FU type `fu_type`; each payload is at most
  // `budget` bytes (the caller checks that it leaves room for content).
  void send_fragments(size_t budget, std::span<const uint8_t> nal, uint8_t h0, uint8_t h1, uint8_t fu_type,
                      Payloads& out);
};

}  // namespace telvo::media
