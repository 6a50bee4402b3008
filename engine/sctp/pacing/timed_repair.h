#pragma once
// Timed repair: a chunk that may not be retransmitted (the carrier's "mv"
// lane sends with zero retransmissions) is still resent once when it is
// reported lost while young, since a late repair is useless but an early one
// saves a whole message. An overtaken repair is given up.
#include <cstdint>

#include "engine/common/time.h"

namespace telvo::sctp {

// One repair sent: the chunk's TSN and when it left.
struct RepairEntry {
  uint32_t tsn = 0;
  Instant at;
};

// How old a lost chunk may be and still be repaired: one retransmission
// timeout's worth of round trip (srtt + 4 * rttvar) plus 50 ms, at least 200 ms.
Duration timed_repair_window(uint64_t srtt_ms, double rttvar_ms);

}  // namespace telvo::sctp
