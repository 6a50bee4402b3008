#pragma once
// Offering the messages that wait in the lane queues to the engine once it
// may have room again. The I/O thread drains, with the queues' lock and then
// the state lock held, so neither the page's commands nor the forwarder ever
// wait for a drain to take its turn on another thread.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "carrier/carrier.h"

namespace telvo::carrier {

// What the engine does with one offered message (as `Carrier::try_send`).
using LaneWriter = std::function<std::expected<SendOutcome, CarrierError>(Lane, std::span<const uint8_t>)>;

// Offers the queued messages, lane 0 first, oldest first, until one is
// refused for want of room; the rest wait for the next chance. A message the
// engine refuses with an error can never go: kept at the head it would hold
// back every message behind it, so it is dropped (its text is not the page's
// business here). Gives whether anything still waits.
bool drain_lane_queues(std::array<LaneQueue, kLaneCount>& lanes, const LaneWriter& write);

// Per lane, what waits in its queue plus what `engine` says its channel holds.
std::array<uint64_t, kLaneCount> lane_amounts(const std::array<LaneQueue, kLaneCount>& lanes,
                                              const std::function<uint64_t(Lane)>& engine);

}  // namespace telvo::carrier
