#pragma once
// Groups of packets sent in one burst, and the deltas between groups that
// the trendline filter reads.
#include <cstdint>
#include <optional>

#include "engine/common/time.h"

namespace telvo::media {

// Send and receive spacing of two consecutive groups (between their last
// packets).
struct GroupDelta {
  Duration send_delta;
  Duration recv_delta;
  Instant arrival;  // the completed group's last receive instant
};

// Splits the acknowledged packets into groups sent within 5 ms of each
// other (plus bursts that the network delivered closer together than they
// were sent), so that the filter sees queueing rather than send jitter.
class ArrivalGroups {
 public:
  // Adds one packet: `send` on our clock (rounded to whole milliseconds),
  // `recv` on the peer's clock. Gives the deltas of a group pair when this
  // packet completes a group.
  std::optional<GroupDelta> add(uint64_t seq, Instant send, Instant recv);

 private:
  struct Group {
    Instant first_send, last_send, first_recv, last_recv;
    uint32_t packets = 0;
    uint64_t largest_seq = 0;
  };
  bool joins(const Group& g, Instant send, Instant recv) const;

  std::optional<Group> current_;
  std::optional<Group> previous_;
};

}  // namespace telvo::media
