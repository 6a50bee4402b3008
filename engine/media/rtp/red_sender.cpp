/*
 * Builds each RED payload from the new frame and earlier ones picked by distance, then stores the
 * new frame for later calls. The history is cut to the largest distance after each wrap and each
 * change of distances.
 */
#include "engine/media/rtp/red_sender.h"

#include <algorithm>
#include <ranges>

#include "engine/media/rtp/red.h"

namespace telvo::media {
namespace {

// What a redundant block's header can say: a 14-bit timestamp offset and a
// 10-bit length.
constexpr uint32_t kMaxOffset = 0x3FFF;
constexpr size_t kMaxBlockLength = 1023;
constexpr size_t kBlockHeader = 4;

}  // namespace

void RedSender::set_distances(std::span<const uint32_t> distances) {
  if (std::ranges::equal(distances, distances_)) return;
  distances_.assign(distances.begin(), distances.end());
  trim();
}

std::vector<uint8_t> RedSender::wrap(std::span<const uint8_t> payload, uint32_t timestamp, size_t budget) {
  // Room left once the primary and its one-byte header are in.
  size_t room = budget > payload.size() ? budget - payload.size() - 1 : 0;
  std::vector<RedBlock> kept;
  for (const uint32_t d : distances_) {
    if (d == 0 || d > ring_.size()) continue;
    const Sent& frame = ring_[ring_.size() - d];
    // Unsigned subtraction survives a timestamp wrap: 100 after 0xFFFFFF00 gives 356. A small step
    // backwards gives a huge offset and is skipped below.
    const uint32_t offset = timestamp - frame.timestamp;
    if (offset > kMaxOffset || frame.payload.size() > kMaxBlockLength) continue;
    if (frame.payload.size() + kBlockHeader > room) break;
    // With a budget of 1200 and a payload of 100, room starts at 1099, and a 96-byte block takes
    // 100 of it.
    room -= frame.payload.size() + kBlockHeader;
    kept.push_back({frame.payload, static_cast<uint16_t>(offset), primary_pt_});
  }
  std::ranges::reverse(kept);
  if (kept.size() > kMaxRedundantBlocks) kept.resize(kMaxRedundantBlocks);
  // `kept` holds views into ring_, so the payload is built before trim may drop those frames.
  // Pushing afterwards keeps distance 1 the previous frame.
  auto out = write_red_payload(kept, primary_pt_, payload);
  ring_.push_back({{payload.begin(), payload.end()}, timestamp});
  trim();
  return out;
}

void RedSender::trim() {
  const size_t keep = distances_.empty() ? 1 : *std::ranges::max_element(distances_);
  while (ring_.size() > keep) ring_.pop_front();
}

}  // namespace telvo::media
