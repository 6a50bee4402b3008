// Two carriers that reach each other over real sockets, opened, answered,
// written to and closed through their command bodies.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "carrier/carrier_state.h"
#include "carrier/lanes/send_limit.h"
#include "carrier/open_carrier.h"
#include "tests/carrier/coturn_server.h"
#include "tests/carrier/pair/page_peer.h"

namespace telvo::carrier {
namespace {

using std::chrono::seconds;
using testing::PageLog;
using testing::PagePeer;

class CarrierPair : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool inside = testing::enter_private_network();
    ASSERT_TRUE(inside) << "no private network namespace";
  }

  void connect(const std::vector<IceServer>& servers, bool relay_only,
               const std::function<std::string(std::string)>& edit_a_answer = {}) {
    auto connected = testing::connect_pair(a, b, servers, relay_only, seconds(20), edit_a_answer);
    ASSERT_TRUE(connected) << connected.error();
  }

  // One message on every lane from `from`; `to` gets each with its lane tag.
  void exchange(PagePeer& from, PagePeer& to) {
    const size_t sizes[kLaneCount] = {100, 0, 300, 1200, 65'536};
    std::vector<std::vector<uint8_t>> sent;
    for (uint8_t lane = 0; lane < kLaneCount; ++lane) {
      std::vector<uint8_t> message(sizes[lane]);
      std::iota(message.begin(), message.end(), static_cast<uint8_t>(lane * 40));
      ASSERT_TRUE(from.send(lane, message)) << int(lane);
      sent.push_back(std::move(message));
    }
    ASSERT_TRUE(to.wait_for([](const PageLog& log) { return log.messages.size() >= kLaneCount; }, seconds(10)));
    auto got = to.log().messages;
    ASSERT_EQ(got.size(), kLaneCount);
    std::sort(got.begin(), got.end());  // "mv" is unordered: compare by lane
    for (uint8_t lane = 0; lane < kLaneCount; ++lane) {
      EXPECT_EQ(got[lane].first, lane);
      EXPECT_EQ(got[lane].second, sent[lane]) << int(lane);
    }
  }

  // Closes `closer`; the other side hears of it by the lanes' stream resets.
  // Both pages get the final state "closed" and forget the id.
  void close_from(PagePeer& closer, PagePeer& other) {
    closer.close();
    auto closed = [](const PageLog& log) { return testing::has_event(log, "state", "closed"); };
    EXPECT_TRUE(closer.wait_for(closed, seconds(5)));
    EXPECT_TRUE(other.wait_for(closed, seconds(5)));
    EXPECT_EQ(closer.send(0, {1}).error(), "closed");
  }

  testing::ForwardersGone forwarders_gone;  // goes last, after both peers
  PagePeer a, b;
};

TEST_F(CarrierPair, DirectOnLoopbackAllLanesBothWaysThenClose) {
  connect({}, false);
  exchange(a, b);
  exchange(b, a);
  EXPECT_TRUE(a.wait_for([&](const PageLog&) { return a.path() == "direct"; }, seconds(3)));

  // Larger than the association takes: refused at once, never queued.
  const auto refused = a.send(4, std::vector<uint8_t>(262'145));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WebRTC: outbound packet larger than maximum message size");
  EXPECT_TRUE((*a.carriers().get(a.id()))->lane_queues.lanes[4].empty());

  close_from(b, a);
}

// A peer that announces no maximum message size ("a=max-message-size:0")
// leaves the engine's send buffer as the only bound: a message larger than
// that can never go and is refused at once with the too-large text, and the
// lane stays open for the messages after it. A message above the carrier's
// own limit (no rate figures yet) that the engine takes leaves at once.
TEST_F(CarrierPair, WithoutAnnouncedMaximumEveryMessageLeavesOrIsRefused) {
  connect({}, false, [](std::string answer) {
    const size_t at = answer.find("a=max-message-size:");
    EXPECT_NE(at, std::string::npos);
    return answer.replace(at, answer.find("\r\n", at) - at, "a=max-message-size:0");
  });
  Carrier& sender = **a.carriers().get(a.id());
  const auto too_large = std::string("WebRTC: outbound packet larger than maximum message size");
  struct Case {
    uint8_t lane;
    size_t size;
  } cases[] = {{4, kSendLimitCeiling + 1}, {0, kSendLimitCeiling + 1}, {2, kSendLimitCeiling + 1}, {4, 64 << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lane " << int(c.lane) << ", " << c.size << " bytes");
    const auto answer = a.send(c.lane, std::vector<uint8_t>(c.size));
    EXPECT_EQ(answer ? "accepted" : answer.error(), too_large);
    EXPECT_TRUE(sender.lane_queues.lanes[c.lane].empty());
  }
  ASSERT_TRUE(a.send(4, std::vector<uint8_t>(1000, 7)));
  ASSERT_TRUE(a.send(0, std::vector<uint8_t>(10, 1)));
  EXPECT_TRUE(b.wait_for([](const PageLog& log) { return log.messages.size() >= 2; }, seconds(5)));
  EXPECT_EQ(b.log().messages.size(), 2u);

  // Above the carrier's limit without rate figures, within the engine's
  // room: written at once, not left at the head of the lane.
  auto engine_holds = [&] {
    uint64_t total = 0;
    for (Lane lane : kLanes) total += sender.buffered_amount(lane);
    return total;
  };
  for (int i = 0; i < 200 && engine_holds() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(engine_holds(), 0u);
  ASSERT_TRUE(a.send(4, std::vector<uint8_t>(kSendLimitFloor + 1)));
  EXPECT_TRUE(sender.lane_queues.lanes[4].empty());
}

// "mv" waits for neither of the carrier's limits: a move written right
// after a 64 KiB "ctl" message (far more unsent data than the association
// is kept to) and moves written while a transfer fills "file" are sent,
// not dropped, and every one arrives.
TEST_F(CarrierPair, MovesLeaveBesideUnsentDataOfOtherLanes) {
  connect({}, false);
  auto moves_arrived = [&](size_t n) {
    return b.wait_for([n](const PageLog& log) { return log.lane_counts[2] >= n; }, seconds(5));
  };
  ASSERT_TRUE(a.send(0, std::vector<uint8_t>(65'536, 1)));
  ASSERT_TRUE(a.send(2, {}));
  ASSERT_TRUE(a.send(2, {9}));
  EXPECT_TRUE(moves_arrived(2)) << b.log().lane_counts[2];

  b.keep_messages(false);
  const std::vector<uint8_t> chunk(65'536, 4);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(a.send(4, chunk));
  constexpr size_t kMoves = 20;
  for (size_t i = 0; i < kMoves; ++i) {
    ASSERT_TRUE(a.send(2, std::vector<uint8_t>(16, static_cast<uint8_t>(i))));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(moves_arrived(2 + kMoves)) << b.log().lane_counts[2];
  EXPECT_TRUE(b.wait_for([](const PageLog& log) { return log.lane_counts[4] == 64; }, seconds(10)));
  EXPECT_EQ(b.log().lane_counts[2], 2 + kMoves);
}

TEST_F(CarrierPair, RelayOnlyThroughCoturnOnBothSides) {
  testing::CoturnServer server;
  ASSERT_TRUE(server.running()) << server.log();
  const std::vector<IceServer> servers{IceServer{{"turn:" + server.address().to_string() + "?transport=udp"},
                                                 testing::kTurnUser, testing::kTurnPassword}};
  connect(servers, true);
  exchange(a, b);
  exchange(b, a);
  EXPECT_TRUE(a.wait_for([&](const PageLog&) { return a.path() == "relay"; }, seconds(3)));
  EXPECT_TRUE(b.wait_for([&](const PageLog&) { return b.path() == "relay"; }, seconds(3)));
  close_from(a, b);
}

TEST_F(CarrierPair, AHeldPageSlowsThePeerThroughTheReceiveWindowAndLosesNothing) {
  connect({}, false);
  b.hold();
  // Well above what may wait for a page: the rest has to wait at the sender.
  constexpr size_t kMessages = 192;  // 12 MiB
  constexpr size_t kSize = 65'536;
  for (size_t i = 0; i < kMessages; ++i) {
    std::vector<uint8_t> message(kSize, static_cast<uint8_t>(i));
    message[0] = static_cast<uint8_t>(i >> 8);
    ASSERT_TRUE(a.send(4, message));
  }
  auto& queue = (*a.carriers().get(a.id()))->lane_queues;
  auto waiting_at_sender = [&] {
    std::lock_guard lock(queue.mutex);
    return queue.lanes[4].bytes;
  };
  // Whatever the peer manages to push, the page never gets more than the
  // limit and one receive window (what was already on its way) waiting.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const uint64_t bound = kPageBacklogLimit + 1'048'576 + kSize;
  EXPECT_LE(b.log().most_unread, bound);
  EXPECT_GT(b.log().most_unread, kPageBacklogLimit / 2);
  EXPECT_GT(waiting_at_sender(), 0u);
  EXPECT_EQ(b.log().message_count, 0u);

  b.release();
  ASSERT_TRUE(b.wait_for([&](const PageLog& log) { return log.lane_counts[4] >= kMessages; }, seconds(30)))
      << b.log().lane_counts[4];
  const PageLog log = b.log();
  ASSERT_EQ(log.messages.size(), kMessages);
  for (size_t i = 0; i < kMessages; ++i) {
    ASSERT_EQ(log.messages[i].second.size(), kSize) << i;
    EXPECT_EQ(log.messages[i].second[0], static_cast<uint8_t>(i >> 8)) << i;
    EXPECT_EQ(log.messages[i].second[1], static_cast<uint8_t>(i)) << i;
  }
  EXPECT_EQ(waiting_at_sender(), 0u);
  // The carriers go on as before.
  ASSERT_TRUE(a.send(1, {7}));
  EXPECT_TRUE(b.wait_for([](const PageLog& got) { return got.lane_counts[1] == 1; }, seconds(5)));
}

}  // namespace
}  // namespace telvo::carrier
