#pragma once
// Carrier frames, the carrier's wire format towards the page's byte channel:
// one tag byte, the payload length as a 32-bit big-endian number, the
// payload. Tags 0 to 4 carry a message received on that lane; tag 255 one
// JSON event, compact, with its keys in ascending byte order and its kind
// under "t". A delivered message holds one or more whole frames.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <vector>

namespace telvo::carrier {

inline constexpr uint8_t kJsonFrameTag = 255;
inline constexpr size_t kFrameHeaderSize = 5;

// One batch of frames on its way to the page.
class EventFrames {
 public:
  // Appends one frame. A payload must fit the 32-bit length; the engine's
  // messages are far smaller, so a larger one is a broken invariant.
  void push_frame(uint8_t tag, std::span<const uint8_t> payload);
  // Appends `object` as compact JSON text under tag 255. Text that is not
  // valid UTF-8 is written with replacement characters rather than failing.
  void push_json(const nlohmann::json& object);

  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Hands the batch over and leaves this one empty.
  std::vector<uint8_t> take();

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace telvo::carrier
