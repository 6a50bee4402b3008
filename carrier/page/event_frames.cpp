/*
 * Collects frames for the page and lays them out as one contiguous message. The push methods all
 * end in `push_slice`, which keeps `size_` equal to the bytes `take` will write.
 */
#include "carrier/page/event_frames.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"

namespace telvo::carrier {

void EventFrames::push_frame(uint8_t tag, std::span<const uint8_t> payload) {
  push_slice(tag, SharedBytes::copy_of(payload));
}

void EventFrames::push_slice(uint8_t tag, SharedBytes payload) {
  // Checked here because `take` narrows the size to 32 bits, and a cut length would make the
  // reader lose the frame boundaries.
  fatal_unless(payload.size() <= std::numeric_limits<uint32_t>::max(), "carrier frame payload over 4 GiB");
  // A 3-byte payload adds 5 + 3 = 8.
  size_ += kFrameHeaderSize + payload.size();
  frames_.push_back({tag, std::move(payload)});
}

void EventFrames::push_json(const nlohmann::json& object) {
  // nlohmann's objects are ordered maps, so the keys come out sorted.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // `text` ends with this call, so its bytes must be copied, not referenced.
  push_frame(kJsonFrameTag, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::vector<uint8_t> EventFrames::take() {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_);
  ByteWriter out(bytes);
  for (const Frame& frame : frames_) {
    out.u8(frame.tag);
    out.u32(static_cast<uint32_t>(frame.payload.size()));
    out.bytes(frame.payload);
  }
  // Drops the references to the received bytes, which are now copied into the message.
  frames_.clear();
  size_ = 0;
  return bytes;
}

}  // namespace telvo::carrier
