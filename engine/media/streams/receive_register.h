#pragma once
// The per-SSRC record of recently received sequence numbers: the newest
// number and a 128-bit window behind it.
#include <bitset>
#include <cstdint>

#include "engine/common/seq.h"

namespace telvo::media {

// Bit k of `window` records that `newest - k` was received. It lives in the
// session independent of receive streams, so a stream made again for the
// same SSRC picks up where the old one stopped.
struct ReceiveRegister {
  static constexpr uint64_t kBits = 128;
  SeqNo newest;
  std::bitset<kBits> window;

  // A register whose first number is `n`.
  static ReceiveRegister starting_at(SeqNo n) {
    ReceiveRegister r{.newest = n, .window = {}};
    r.window.set(0);
    return r;
  }
  // Records `n`: a number past the newest slides the window; one more than
  // 127 below the newest is forgotten.
  void mark(SeqNo n);
  // Whether `n` is recorded as received (false outside the window).
  bool contains(SeqNo n) const;
  // Whether `n` must be refused as a replay: not past the newest, and
  // either too old for the window or already recorded.
  bool refuses(SeqNo n) const { return n <= newest && (newest.value - n.value >= kBits || contains(n)); }
};

}  // namespace telvo::media
