/*
 * Condenses the extension values of a frame's packets into one set. It starts from a copy of the
 * last packet's values and overrides what belongs to the first: the capture time, the frame-level
 * descriptor value and, if the descriptors of all packets agree, the descriptor bytes. The checks
 * work on views into the packets' own bytes.
 */
#include "engine/media/rtp/frame_extensions.h"

#include "engine/common/fatal.h"

namespace telvo::media {

namespace {

constexpr uint8_t kStartOfFrame = 0x80;
constexpr uint8_t kEndOfFrame = 0x40;
// Flags, template id and the 16-bit frame number.
constexpr size_t kMandatoryFields = 3;

// The packet's descriptor bytes when they hold the mandatory fields.
std::optional<std::span<const uint8_t>> descriptor_of(const FramePacket& packet) {
  const auto* dd = packet.header.ext_vals.user_values.get<DependencyDescriptorBytes>();
  if (dd == nullptr || dd->bytes.size() < kMandatoryFields) return std::nullopt;
  return dd->bytes.span();
}

// Big-endian, so bytes 0x01 0x2C give 300. It needs three bytes, which descriptor_of ensures.
uint16_t frame_number(std::span<const uint8_t> dd) { return static_cast<uint16_t>(dd[1] << 8 | dd[2]); }

}  // namespace

bool descriptors_form_one_frame(std::span<const FramePacket> packets) {
  if (packets.empty()) return false;
  const auto first = descriptor_of(packets.front());
  const auto last = descriptor_of(packets.back());
  // A frame of one packet needs both bits in the same byte, as first and last are then the same
  // descriptor.
  if (!first || !last || !((*first)[0] & kStartOfFrame) || !((*last)[0] & kEndOfFrame)) return false;
  const uint16_t number = frame_number(*first);
  for (const FramePacket& packet : packets) {
    const auto dd = descriptor_of(packet);
    if (!dd || frame_number(*dd) != number) return false;
  }
  return true;
}

ExtensionValues frame_extension_values(std::span<const FramePacket> packets) {
  fatal_unless(!packets.empty(), "a depacketized to consist of at least one packet");
  const ExtensionValues& first = packets.front().header.ext_vals;
  ExtensionValues values = packets.back().header.ext_vals;
  if (first.abs_capture_time) values.abs_capture_time = first.abs_capture_time;
  if (const auto* frame_value = first.user_values.get<DependencyDescriptorFrameValue>()) {
    values.user_values.set(*frame_value);
  }
  const auto* first_dd = first.user_values.get<DependencyDescriptorBytes>();
  if (first_dd != nullptr && descriptors_form_one_frame(packets)) {
    values.user_values.set(*first_dd);
  } else {
    // `values` began as the last packet's copy, so that packet's descriptor would otherwise pass
    // for the frame's.
    values.user_values.remove<DependencyDescriptorBytes>();
  }
  return values;
}

}  // namespace telvo::media
