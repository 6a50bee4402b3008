/*
 * Remembers, for each sender, which SRTCP indices were accepted, as a 128-bit map hanging from the
 * highest one. is_new() only reads, so an index can be tested before its packet is authenticated;
 * accept() then records it, shifting the map up or setting a lower bit. Distances are taken modulo
 * 2^31, so order survives the wrap to 0.
 */
#include "engine/media/srtp/srtcp_replay_window.h"

namespace telvo::media {

namespace {

constexpr uint32_t kIndexMask = 0x7FFFFFFF;
constexpr uint32_t kWindow = 128;

// Distance from `from` forward to `to` in the 31-bit index space.
uint32_t forward(uint32_t from, uint32_t to) { return (to - from) & kIndexMask; }

bool test_bit(const std::array<uint64_t, 2>& bits, uint32_t k) { return (bits[k / 64] >> (k % 64)) & 1; }

void set_bit(std::array<uint64_t, 2>& bits, uint32_t k) { bits[k / 64] |= uint64_t{1} << (k % 64); }

void shift_up(std::array<uint64_t, 2>& bits, uint32_t by) {
  if (by >= kWindow) {
    bits = {};
  } else if (by >= 64) {
    bits[1] = bits[0] << (by - 64);
    bits[0] = 0;
  } else if (by > 0) {
    // The low word's top bits carry into the high word. A shift of 0 is kept out because shifting
    // by 64 is undefined.
    bits[1] = (bits[1] << by) | (bits[0] >> (64 - by));
    bits[0] <<= by;
  }
}

}  // namespace

bool SrtcpReplayWindow::is_new(uint32_t ssrc, uint32_t index) const {
  auto it = windows_.find(ssrc);
  if (it == windows_.end()) return true;
  const Window& w = it->second;
  const uint32_t ahead = forward(w.highest, index);
  // Less than half the space ahead counts as newer. With highest 5, index 0x7FFFFFFE is 0x7FFFFFF9
  // ahead, so it is treated as 7 behind.
  if (ahead != 0 && ahead < (kIndexMask + 1) / 2) return true;
  const uint32_t behind = forward(index, w.highest);
  return behind < kWindow && !test_bit(w.seen, behind);
}

void SrtcpReplayWindow::accept(uint32_t ssrc, uint32_t index) {
  auto it = windows_.find(ssrc);
  if (it == windows_.end()) {
    if (windows_.size() >= kMaxSenders) windows_.erase(windows_.begin());
    Window w;
    w.highest = index;
    set_bit(w.seen, 0);
    windows_.emplace(ssrc, w);
    return;
  }
  Window& w = it->second;
  const uint32_t ahead = forward(w.highest, index);
  if (ahead != 0 && ahead < (kIndexMask + 1) / 2) {
    shift_up(w.seen, ahead);
    w.highest = index;
    set_bit(w.seen, 0);
  } else {
    const uint32_t behind = forward(index, w.highest);
    if (behind < kWindow) set_bit(w.seen, behind);
  }
}

}  // namespace telvo::media
