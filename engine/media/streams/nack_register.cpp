/*
 * Keeps arrival and request state in a ring indexed by sequence number modulo 101. Each accepted
 * arrival moves the window's start past received numbers, or up to the floor set by the newest,
 * and clears the slots left behind for their next users.
 */
#include "engine/media/streams/nack_register.h"

#include <algorithm>

namespace telvo::media {

namespace {
// Clearing more slots than the ring holds changes nothing further; the
// bound keeps a far jump from walking the whole gap.
constexpr uint64_t kMaxCleared = 103;
}  // namespace

NackRegister NackRegister::starting_at(SeqNo newest) {
  NackRegister r;
  r.update(newest);
  return r;
}

bool NackRegister::update(SeqNo n) {
  if (!in_use_) {
    in_use_ = true;
    first_ = newest_ = n;
    slots_[slot(n)] = Slot{.received = true, .request_count = 0, .last_request = std::nullopt};
    return true;
  }
  if (n < first_) return false;
  // Read before any slot is cleared. For a number past the newest the slot may still hold the
  // state of an older one, so is_new also tests the number itself.
  const bool was = slots_[slot(n)].received;
  const uint64_t end = std::max(newest_.value, n.value);
  // With an end of 150 the floor is 50, and 50 to 150 fill the 101 slots exactly.
  const uint64_t window_floor = end >= kSlots - 1 ? end - (kSlots - 1) : 0;
  uint64_t next_first = std::max(first_.value, window_floor);
  while (next_first < end && (next_first == n.value || slots_[slot(SeqNo{next_first})].received)) ++next_first;
  const uint64_t cleared = std::min(next_first - first_.value, kMaxCleared);
  for (uint64_t k = 0; k < cleared; ++k) slots_[slot(SeqNo{first_.value + k})] = Slot{};
  const bool is_new = !was || n > newest_;
  first_ = SeqNo{next_first};
  // Must follow the clearing, since 111 shares its slot with 10. A number the window has just
  // moved past is not written, or its slot would look received to a later number.
  if (n >= first_) slots_[slot(n)] = Slot{.received = true, .request_count = 0, .last_request = std::nullopt};
  newest_ = SeqNo{end};
  return is_new;
}

std::vector<SeqNo> NackRegister::missing() const {
  std::vector<SeqNo> out;
  for (uint64_t k = 0; k < span(); ++k) {
    const SeqNo n{first_.value + k};
    if (!slots_[slot(n)].received) out.push_back(n);
  }
  return out;
}

bool NackRegister::is_unseen(SeqNo n) const {
  if (!in_use_ || n > newest_) return true;
  if (n < first_) return false;
  return !is_received(n);
}

}  // namespace telvo::media
