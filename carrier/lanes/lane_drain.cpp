/*
 * Empties the lane queues through the caller's writer in kLanes order, and adds up what each lane
 * holds here and in the engine.
 */
#include "carrier/lanes/lane_drain.h"

namespace telvo::carrier {

bool drain_lane_queues(std::array<LaneQueue, kLaneCount>& lanes, const LaneWriter& write) {
  for (Lane lane : kLanes) {
    LaneQueue& queue = lanes[lane_index(lane)];
    while (!queue.empty()) {
      auto sent = write(lane, queue.messages.front());
      // A refused message stays in front and stops the later lanes too; an error result does not,
      // and its message is removed.
      if (sent && *sent == SendOutcome::Refused) return true;
      queue.bytes -= queue.messages.front().size();
      queue.messages.pop_front();
    }
  }
  return false;
}

std::array<uint64_t, kLaneCount> lane_amounts(const std::array<LaneQueue, kLaneCount>& lanes,
                                              const std::function<uint64_t(Lane)>& engine) {
  std::array<uint64_t, kLaneCount> amounts{};
  for (Lane lane : kLanes) amounts[lane_index(lane)] = lanes[lane_index(lane)].bytes + engine(lane);
  return amounts;
}

}  // namespace telvo::carrier
