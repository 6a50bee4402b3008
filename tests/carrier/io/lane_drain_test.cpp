/*
 * Checks how waiting lane messages are handed to a writer: in lane order, up to the first refusal
 * for want of room, while a message that meets an error is dropped and the next one tried. The
 * fixture fills one queue per lane, passes its own writer to the drain and records every offer.
 * The writer's answers are set before the run, and the tests then compare the offers, what is
 * still queued and the byte counts.
 */
#include "carrier/lanes/lane_drain.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace telvo::carrier {
namespace {

// Lane queues with text messages, and a writer that takes a set number of
// messages, then refuses (for want of room, or with an error).
struct Drain {
  void queue(Lane lane, const std::string& text) {
    lanes[lane_index(lane)].push(std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::vector<std::string> queued(Lane lane) const {
    std::vector<std::string> out;
    for (const auto& m : lanes[lane_index(lane)].messages) out.emplace_back(m.begin(), m.end());
    return out;
  }
  bool run() {
    return drain_lane_queues(lanes,
                             [this](Lane lane, std::span<const uint8_t> m) -> std::expected<SendOutcome, CarrierError> {
                               tries.emplace_back(lane, std::string(m.begin(), m.end()));
                               // Acceptances are used up first, so a test can let some messages
                               // through before the refusal or the error begins.
                               if (accepts > 0) {
                                 --accepts;
                                 return SendOutcome::Sent;
                               }
                               if (fails) return std::unexpected(CarrierError::webrtc("channel in not open"));
                               return SendOutcome::Refused;
                             });
  }

  std::array<LaneQueue, kLaneCount> lanes;
  std::vector<std::pair<Lane, std::string>> tries;
  int accepts = 0;
  bool fails = false;
};

TEST(LaneDrain, OffersInLaneOrderUntilARefusalAndLeavesTheRestWaiting) {
  Drain d;
  d.queue(Lane::ctl, "c0");
  d.queue(Lane::in, "i01");
  d.queue(Lane::in, "i0123");
  d.queue(Lane::vid, "v");
  d.accepts = 2;  // "c0" and "i01"; "i0123" is refused
  EXPECT_TRUE(d.run());
  EXPECT_EQ(d.tries,
            (std::vector<std::pair<Lane, std::string>>{{Lane::ctl, "c0"}, {Lane::in, "i01"}, {Lane::in, "i0123"}}));
  EXPECT_EQ(d.queued(Lane::ctl), std::vector<std::string>{});
  EXPECT_EQ(d.queued(Lane::in), std::vector<std::string>{"i0123"});
  EXPECT_EQ(d.queued(Lane::vid), std::vector<std::string>{"v"});
  // Only "i0123" is left on the lane: the 3 bytes of "i01" were taken off the count together with
  // the message.
  EXPECT_EQ(d.lanes[1].bytes, 5u);

  const auto amounts = lane_amounts(d.lanes, [](Lane lane) { return lane == Lane::in ? 100u : 7u; });
  // Each amount is the callback's figure plus the lane's queued bytes: 100 + 5 for "i0123", 7 + 1
  // for "v", and a bare 7 where nothing waits.
  EXPECT_EQ(amounts, (std::array<uint64_t, kLaneCount>{7, 105, 7, 8, 7}));
}

TEST(LaneDrain, AMessageRefusedWithAnErrorIsDroppedAndTheDrainGoesOn) {
  Drain d;
  d.queue(Lane::in, "bad");
  d.queue(Lane::in, "next");
  d.queue(Lane::vid, "v");
  d.fails = true;
  // The drain returns false here, where nothing is left waiting, and true above, where a refusal
  // left messages in the queues.
  EXPECT_FALSE(d.run());
  EXPECT_EQ(d.tries,
            (std::vector<std::pair<Lane, std::string>>{{Lane::in, "bad"}, {Lane::in, "next"}, {Lane::vid, "v"}}));
  for (Lane lane : kLanes) EXPECT_TRUE(d.lanes[lane_index(lane)].empty());
  EXPECT_EQ(d.lanes[1].bytes, 0u);
}

}  // namespace
}  // namespace telvo::carrier
