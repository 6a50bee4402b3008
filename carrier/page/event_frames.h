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

#include "engine/common/shared_bytes.h"

namespace telvo::carrier {

inline constexpr uint8_t kJsonFrameTag = 255;
inline constexpr size_t kFrameHeaderSize = 5;

// One batch of frames on its way to the page. Frames are kept as they come
// and laid out back to back only when the batch is taken: one allocation of
// the exact size, and lane data copied once, straight into it.
class EventFrames {
 public:
  // Appends one frame with a copy of `payload`. A payload must fit the
  // 32-bit length; the engine's messages are far smaller, so a larger one is
  // a broken invariant.
  void push_frame(uint8_t tag, std::span<const uint8_t> payload);
  // The same, keeping a reference to the received bytes until `take`.
  void push_slice(uint8_t tag, SharedBytes payload);
  // Appends `object` as compact JSON text under tag 255. Text that is not
  // valid UTF-8 is written with replacement characters rather than failing.
  void push_json(const nlohmann::json& object);

  // The bytes the batch will hold.
  size_t size() const { return size_; }
  bool empty() const { return frames_.empty(); }
  // Hands the batch over as one message and leaves this one empty.
  std::vector<uint8_t> take();

 private:
  struct Frame {
    uint8_t tag;
    SharedBytes payload;
  };
  std::vector<Frame> frames_;
  size_t size_ = 0;
};

}  // namespace telvo::carrier
