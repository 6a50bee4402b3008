#pragma once
// Extended RTP sequence numbers and the window that tells new ones from
// ones already seen.
#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

namespace telvo {

// An RTP sequence number extended to 64 bits: the low 16 bits are the wire
// value, the bits above count roll-overs (modulo 2^48).
struct SeqNo {
  uint64_t value = 0;
  constexpr auto operator<=>(const SeqNo&) const = default;
  constexpr uint16_t wire() const { return static_cast<uint16_t>(value); }
  constexpr uint64_t roll_overs() const { return value >> 16; }
};

// The extended value of a 16-bit `seq` given the previous extended value:
// a jump of more than half the space counts as a roll-over either way. None
// when that roll-over would lie before the first one or past the last one
// the 48-bit count holds: such a number has no place, and wrapping the
// count would turn it into the newest number there can be.
std::optional<SeqNo> extend_u16_seq(std::optional<uint64_t> previous, uint16_t seq);

// A window over extended sequence numbers with a ring of seen flags.
class SeqWindow {
 public:
  enum class State { Empty, InUse };

  explicit SeqWindow(size_t ring_length) : seen_(ring_length, false) {}

  // Whether `n` is new: always for a window not in use (absent or empty),
  // never below the start, always above the end, else by its ring slot.
  static bool is_unseen(const std::optional<SeqWindow>& window, SeqNo n);

  // Marks `n` seen and slides the window forward when `n` is past its end.
  void mark_seen(SeqNo n);

  State state() const { return state_; }
  SeqNo start() const { return start_; }
  SeqNo end() const { return end_; }
  size_t ring_length() const { return seen_.size(); }

 private:
  size_t slot(SeqNo n) const { return static_cast<size_t>(n.value % seen_.size()); }
  State state_ = State::Empty;
  SeqNo start_;
  SeqNo end_;
  std::vector<bool> seen_;
};

}  // namespace telvo
