/*
 * Extends 16-bit sequence numbers to 64 bits and records extended numbers in a ring of flags.
 * is_unseen only reads; a number counts as seen once mark_seen has taken it.
 */
#include "engine/common/seq.h"

namespace telvo {

namespace {
constexpr uint64_t kRocMask = (uint64_t{1} << 48) - 1;
}

std::optional<SeqNo> extend_u16_seq(std::optional<uint64_t> previous, uint16_t seq) {
  if (!previous) return SeqNo{seq};
  uint64_t roc = (*previous >> 16) & kRocMask;
  const uint32_t p = static_cast<uint16_t>(*previous);
  const uint32_t s = seq;
  // With previous 0x10002, seq 0xFFFF steps back to 0x0FFFF; with previous 0x0FFFE, seq 1 steps on
  // to 0x10001.
  if (p < 0x8000 && s > p + 0x8000) {
    if (roc == 0) return std::nullopt;
    --roc;
  } else if (p >= 0x8000 && s + 0x8000 < p) {
    if (roc == kRocMask) return std::nullopt;
    ++roc;
  }
  return SeqNo{(roc << 16) | s};
}

bool SeqWindow::is_unseen(const std::optional<SeqWindow>& window, SeqNo n) {
  if (!window || window->state_ != State::InUse) return true;
  if (n < window->start_) return false;
  if (n > window->end_) return true;
  return !window->seen_[window->slot(n)];
}

void SeqWindow::mark_seen(SeqNo n) {
  const uint64_t length = seen_.size();
  if (state_ == State::Empty) {
    state_ = State::InUse;
    start_ = end_ = n;
    seen_.assign(seen_.size(), false);
    seen_[slot(n)] = true;
    return;
  }
  if (n < start_) return;
  if (n > end_) {
    const uint64_t ahead = n.value - end_.value;
    if (ahead >= length) {
      seen_.assign(seen_.size(), false);
    } else {
      // Skipped numbers reuse slots of older ones, whose stale flags would make them look seen.
      for (uint64_t k = 1; k <= ahead; ++k) seen_[slot(SeqNo{end_.value + k})] = false;
    }
    end_ = n;
    // With 64 slots, start 10 and end 74, start becomes 11.
    if (end_.value - start_.value >= length) start_ = SeqNo{end_.value - length + 1};
  }
  seen_[slot(n)] = true;
}

}  // namespace telvo
