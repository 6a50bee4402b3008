/*
 * Tracks recent arrivals as bits counted back from the newest number, so a newer arrival shifts
 * the whole window before its own bit is set.
 */
#include "engine/media/streams/receive_register.h"

namespace telvo::media {

void ReceiveRegister::mark(SeqNo n) {
  if (n > newest) {
    const uint64_t shift = n.value - newest.value;
    if (shift >= kBits) {
      window.reset();
    } else {
      // Going from newest 100 to 103 shifts by 3: the bit for 100 moves from 0 to 3.
      window <<= static_cast<size_t>(shift);
    }
    newest = n;
  }
  const uint64_t back = newest.value - n.value;
  if (back < kBits) window.set(static_cast<size_t>(back));
}

bool ReceiveRegister::contains(SeqNo n) const {
  if (n > newest) return false;
  const uint64_t back = newest.value - n.value;
  return back < kBits && window.test(static_cast<size_t>(back));
}

}  // namespace telvo::media
