#pragma once
// The sending side of RED (RFC 2198) for one payload type and rid: the
// frames sent last, from which each new payload takes its redundant blocks.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "engine/common/ids.h"

namespace telvo::media {

class RedSender {
 public:
  RedSender(Pt red_pt, Pt primary_pt) : red_pt_(red_pt), primary_pt_(primary_pt) {}

  // Takes the session's distances (in frames back) when they changed.
  void set_distances(std::span<const uint32_t> distances);
  // The RED payload of `payload` sent at `timestamp`, at most `budget`
  // bytes when `payload` is at most `budget` - 1; then remembers `payload`.
  std::vector<uint8_t> wrap(std::span<const uint8_t> payload, uint32_t timestamp, size_t budget);

  Pt red_pt() const { return red_pt_; }
  Pt primary_pt() const { return primary_pt_; }

 private:
  struct Sent {
    std::vector<uint8_t> payload;
    uint32_t timestamp = 0;
  };
  void trim();

  Pt red_pt_;
  Pt primary_pt_;
  std::vector<uint32_t> distances_;
  std::deque<Sent> ring_;  // the newest last
};

}  // namespace telvo::media
