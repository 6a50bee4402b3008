#pragma once
// What the packetizers give and what the depacketizers fill: the payload
// list of one frame and the codec details of one received frame.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "engine/common/time.h"
#include "engine/media/codec/packet_error.h"

namespace telvo::media {

// The RTP payloads of one frame, in sending order.
using Payloads = std::vector<std::vector<uint8_t>>;
using PacketizeResult = std::expected<Payloads, PacketError>;
using DepacketizeResult = std::expected<void, PacketError>;

// Codec details of an H.264, H.265, H.266 or AV1 frame.
struct KeyframeExtra {
  bool is_keyframe = false;
  bool operator==(const KeyframeExtra&) const = default;
};

// Codec details of a VP8 frame (RFC 7741 payload descriptor).
struct Vp8Extra {
  std::optional<uint64_t> picture_id;
  std::optional<uint64_t> tl0_pic_idx;
  bool discardable = false;
  bool sync = false;
  uint8_t layer_index = 0;
  bool is_keyframe = false;
  bool operator==(const Vp8Extra&) const = default;
};

// Codec details of a VP9 frame (RFC 9628 payload descriptor and scalability
// structure).
struct Vp9Extra {
  std::optional<uint64_t> picture_id;
  std::optional<uint64_t> tl0_pic_idx;
  std::optional<uint8_t> temporal_id;
  std::array<std::optional<uint16_t>, 3> widths{};
  std::array<std::optional<uint16_t>, 3> heights{};
  bool is_keyframe = false;
  bool operator==(const Vp9Extra&) const = default;
};

// The first report of a telephone-event payload (RFC 4733 section 2.3).
struct TelephoneEvent {
  uint8_t code = 0;
  bool end = false;
  uint8_t volume = 0;
  Duration duration{0};
  bool operator==(const TelephoneEvent&) const = default;
};

// The codec details built up over a frame's packets: the keyframe flag is
// set once any packet sets it, every other field is the last packet's.
using CodecExtra = std::variant<std::monostate, KeyframeExtra, Vp8Extra, Vp9Extra, TelephoneEvent>;

// The extra of kind T inside `extra`, made (default) when it holds another.
template <class T>
T& extra_as(CodecExtra& extra) {
  if (!std::holds_alternative<T>(extra)) extra = T{};
  return std::get<T>(extra);
}

}  // namespace telvo::media
