/*
 * Encodes tagged, length-prefixed frames one after another into a single byte buffer, JSON events
 * going through the same framing as binary payloads, until take hands the buffer over.
 */
#include "carrier/event_frames.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"

namespace telvo::carrier {

void EventFrames::push_frame(uint8_t tag, std::span<const uint8_t> payload) {
  // Checked before anything is written: the cast below would drop the high bits, and a reader
  // would then misplace every later frame.
  fatal_unless(payload.size() <= std::numeric_limits<uint32_t>::max(), "carrier frame payload over 4 GiB");
  ByteWriter out(bytes_);
  out.u8(tag);
  out.u32(static_cast<uint32_t>(payload.size()));
  out.bytes(payload);
}

void EventFrames::push_json(const nlohmann::json& object) {
  // nlohmann's objects are ordered maps, so the keys come out sorted.
  const std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  push_frame(kJsonFrameTag, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::vector<uint8_t> EventFrames::take() { return std::exchange(bytes_, {}); }

}  // namespace telvo::carrier
