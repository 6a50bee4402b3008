// Two Chromium peers signalled through this test: the harness itself is what
// is under test here (negotiated and in-band channels, candidates, binary and
// text messages of 0 bytes to 64 KiB, closing).
#include <gtest/gtest.h>

#include "tests/support/browser/browser_peer.h"

namespace telvo::testing {
namespace {

// Hands every local candidate of each side to the other until `done`.
template <class Done>
bool trickle_until(BrowserPeer& a, BrowserPeer& b, Done done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      for (const Json& c : from->take_events("candidate")) {
        if (c.contains("candidate")) {
          EXPECT_TRUE(to->add_candidate(c["candidate"], c["sdpMid"]));
        }
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(BrowserPair, LanesAndInBandChannelCarryMessagesBothWays) {
  if (const std::string missing = browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
  BrowserPeer a;
  BrowserPeer b;
  ASSERT_EQ(a.error(), "");
  ASSERT_EQ(b.error(), "");
  ASSERT_TRUE(a.create());
  ASSERT_TRUE(b.create());

  std::vector<int> lanes_a;
  std::vector<int> lanes_b;
  for (const BrowserChannel& lane : carrier_lanes()) {
    auto ra = a.add_channel(lane);
    auto rb = b.add_channel(lane);
    ASSERT_TRUE(ra && rb);
    lanes_a.push_back(*ra);
    lanes_b.push_back(*rb);
  }
  auto chat_a = a.add_channel(BrowserChannel::in_band("chat", "telvo-test"));
  ASSERT_TRUE(chat_a);

  auto offer = a.offer();
  ASSERT_TRUE(offer) << offer.error();
  auto answer = b.answer(*offer);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(a.accept(*answer));

  std::vector<Json> opened_a;
  std::vector<Json> opened_b;
  ASSERT_TRUE(trickle_until(a, b, [&] {
    for (auto [peer, opened] : {std::pair{&a, &opened_a}, std::pair{&b, &opened_b}}) {
      for (Json& e : peer->take_events("open")) opened->push_back(std::move(e));
    }
    return opened_a.size() == 6 && opened_b.size() == 6;
  })) << opened_a.size() << " and " << opened_b.size() << " channels open";

  // The in-band channel arrived at b with what a asked for.
  auto announced = b.wait_event("channel", std::nullopt, 1s);
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["label"], "chat");
  EXPECT_EQ((*announced)["protocol"], "telvo-test");
  EXPECT_EQ((*announced)["negotiated"], false);
  const int chat_b = (*announced)["ref"];
  auto mv = b.call({{"cmd", "describe"}, {"ref", lanes_b[2]}});
  ASSERT_TRUE(mv);
  EXPECT_EQ((*mv)["ordered"], false);
  EXPECT_EQ((*mv)["maxRetransmits"], 0);
  EXPECT_EQ((*mv)["id"], 2);

  const size_t sizes[] = {0, 1, 1200, 16384, 65536};
  struct Route {
    BrowserPeer* from;
    std::vector<int>* out;
    BrowserPeer* to;
    std::vector<int>* in;
  };
  for (Route route : {Route{&a, &lanes_a, &b, &lanes_b}, Route{&b, &lanes_b, &a, &lanes_a}}) {
    for (size_t lane = 0; lane < 5; ++lane) {
      for (size_t k = 0; k < std::size(sizes); ++k) {
        const auto bytes = BrowserPeer::pattern(static_cast<uint8_t>(lane * 16 + k), sizes[k]);
        ASSERT_TRUE(route.from->send((*route.out)[lane], bytes));
      }
      // "mv" is unordered: find each message by its size.
      for (size_t k = 0; k < std::size(sizes); ++k) {
        const int ref = (*route.in)[lane];
        auto got = route.to->wait_event([&](const Json& e) {
          return e.value("event", "") == "message" && e.value("ref", -1) == ref && e.value("size", -1) == static_cast<int>(sizes[k]);
        });
        ASSERT_TRUE(got) << "lane " << lane << " size " << sizes[k];
        EXPECT_TRUE((*got)["binary"]);
        EXPECT_EQ(BrowserPeer::message_bytes(*got), BrowserPeer::pattern(static_cast<uint8_t>(lane * 16 + k), sizes[k]));
      }
    }
  }

  // Text, including multi-byte characters, both ways on the in-band channel.
  ASSERT_TRUE(a.send_text(*chat_a, "grüße \"quoted\""));
  auto text = b.wait_event("message", chat_b);
  ASSERT_TRUE(text);
  EXPECT_FALSE((*text)["binary"]);
  EXPECT_EQ((*text)["data"], "grüße \"quoted\"");
  EXPECT_EQ((*text)["size"], 16);
  ASSERT_TRUE(b.send_text(chat_b, ""));
  auto empty = a.wait_event("message", *chat_a);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["size"], 0);

  // Closing a channel on one side reaches the other; closing the connection
  // closes the rest there.
  ASSERT_TRUE(b.call({{"cmd", "close_channel"}, {"ref", chat_b}}));
  EXPECT_TRUE(a.wait_event("close", *chat_a));
  ASSERT_TRUE(a.call({{"cmd", "close"}}));
  for (int ref : lanes_b) EXPECT_TRUE(b.wait_event("close", ref)) << ref;
}

}  // namespace
}  // namespace telvo::testing
