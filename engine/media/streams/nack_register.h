#pragma once
// The receive stream's register of which main-SSRC packets arrived, over
// the 101 numbers up to the newest: what a NACK may still ask for.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/common/seq.h"
#include "engine/common/time.h"

namespace telvo::media {

// A window over extended sequence numbers whose `first` is the oldest
// number still missing (or the newest when nothing is). Each ring slot keeps
// the retransmission-request bookkeeping of its number.
class NackRegister {
 public:
  static constexpr size_t kSlots = 101;

  // One number's state: whether it arrived and how often it was asked for.
  struct Slot {
    bool received = false;
    uint8_t request_count = 0;
    OptInstant last_request;
  };

  // A register that has seen nothing yet.
  NackRegister() = default;
  // A register that starts at `newest`, already received (a stream made
  // again for an SSRC whose packets were seen before).
  static NackRegister starting_at(SeqNo newest);

  // Records the arrival of `n`; true when it was not received before. A
  // number below `first` is old: nothing changes.
  bool update(SeqNo n);

  // Whether `n` would be new: always for a register not in use or past the
  // newest, never below `first`, else when its slot has not arrived.
  bool is_unseen(SeqNo n) const;

  bool in_use() const { return in_use_; }
  SeqNo first() const { return first_; }
  SeqNo newest() const { return newest_; }
  // How many numbers first..newest covers: at most the ring's slots, so a
  // walk over them is bounded whatever the numbers are (0 when not in use).
  uint64_t span() const { return in_use_ ? newest_.value - first_.value + 1 : 0; }
  // Whether `n`, within first..newest, has arrived.
  bool is_received(SeqNo n) const { return slots_[slot(n)].received; }
  // The bookkeeping of `n` (within first..newest) for the NACK builder.
  Slot& slot_of(SeqNo n) { return slots_[slot(n)]; }
  const Slot& slot_of(SeqNo n) const { return slots_[slot(n)]; }
  // The numbers from first to newest that have not arrived, oldest first.
  std::vector<SeqNo> missing() const;

 private:
  static size_t slot(SeqNo n) { return static_cast<size_t>(n.value % kSlots); }
  bool in_use_ = false;
  SeqNo first_;
  SeqNo newest_;
  std::array<Slot, kSlots> slots_{};
};

}  // namespace telvo::media
