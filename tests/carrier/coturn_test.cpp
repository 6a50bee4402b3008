// The TURN client against a real TURN server (coturn) on loopback: the test
// owns the client's socket and a peer's socket and moves every datagram
// itself, so the sans-IO client meets a server it was not written with.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "carrier/turn/turn_client.h"
#include "engine/common/time.h"
#include "tests/carrier/coturn_server.h"

namespace telvo::carrier {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::CoturnServer;
using testing::TurnDriver;
using testing::UdpSocket;

std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string text_of(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// Data sent from the client's relay reaches the peer from the relayed address,
// and the peer's answer comes back to the client as relayed data.
void expect_round_trip(TurnDriver& d, UdpSocket& peer, const std::string& out, const std::string& back) {
  ASSERT_TRUE(d.relay(peer.local(), bytes_of(out)));
  SocketAddr from;
  const auto got = peer.receive(milliseconds(2000), &from);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text_of(*got), out);
  EXPECT_EQ(from, d.client().relayed());
  peer.send_to(*d.client().relayed(), bytes_of(back));
  d.relayed.clear();
  ASSERT_TRUE(d.run_until([&] { return !d.relayed.empty(); }));
  EXPECT_EQ(d.relayed.front().first, peer.local());
  EXPECT_EQ(text_of(d.relayed.front().second), back);
}

TEST(Coturn, AllocateRefreshChannelsAndRelease) {
  CoturnServer server;
  ASSERT_TRUE(server.running()) << server.log();
  TurnDriver d(server);

  ASSERT_TRUE(d.run_until([&] { return !d.client().is_pending(); })) << server.log();
  ASSERT_EQ(d.client().state(), TurnState::Done) << server.log();
  EXPECT_EQ(d.errors_seen[401], 1);
  EXPECT_EQ(d.requests_sent[0x0003], 2);  // unauthenticated, then with credentials
  EXPECT_EQ(d.client().server_reflexive(), d.socket().local());
  const auto relayed = *d.client().relayed();
  EXPECT_EQ(relayed.ip(), IpAddr::v4({127, 0, 0, 1}));
  EXPECT_GE(relayed.port(), server.min_relay_port());
  EXPECT_LE(relayed.port(), server.max_relay_port());

  UdpSocket peer;
  expect_round_trip(d, peer, "through the relay", "and back");
  EXPECT_EQ(d.client().bound_channel(peer.local()), 0x4000);
  expect_round_trip(d, peer, std::string(1100, 'x'), std::string(1099, 'y'));  // odd sizes need padding

  // The channel refresh (240 s) and the allocation refresh (540 s) are
  // accepted by the server and the relay keeps working.
  ASSERT_TRUE(d.jump_until_sent(0x0009));
  EXPECT_TRUE(d.client().bound_channel(peer.local()).has_value());
  ASSERT_TRUE(d.jump_until_sent(0x0004));
  EXPECT_EQ(d.client().state(), TurnState::Done);
  EXPECT_TRUE(d.errors_seen.size() == 1) << "only the first 401";
  expect_round_trip(d, peer, "after refresh", "still here");

  // Release: the server answers the Refresh(0) with success, and the relay
  // no longer carries the peer's datagrams.
  d.client().deallocate(d.now());
  const auto release = d.client().pop_transmit();
  ASSERT_TRUE(release.has_value());
  d.socket().send_to(server.address(), *release);
  const auto answer = d.socket().receive(milliseconds(2000));
  ASSERT_TRUE(answer.has_value());
  const auto view = StunView::parse(*answer);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->type(), 0x0104);
  EXPECT_EQ(text_of(view->transaction_id()), text_of(StunView::parse(*release)->transaction_id()));
  EXPECT_NE(server.log().find("lifetime=0"), std::string::npos) << server.log();
  // The server drops the allocation at its next timer tick.
  bool gone = false;
  for (int i = 0; i < 20 && !gone; ++i) {
    std::this_thread::sleep_for(milliseconds(250));
    peer.send_to(relayed, bytes_of("too late"));
    gone = !d.socket().receive(milliseconds(250)).has_value();
  }
  EXPECT_TRUE(gone) << server.log();
}

TEST(Coturn, StaleNonceInTheMiddleOfASession) {
  CoturnServer server(/*stale_nonce_seconds=*/2);
  ASSERT_TRUE(server.running()) << server.log();
  TurnDriver d(server);
  ASSERT_TRUE(d.run_until([&] { return !d.client().is_pending(); })) << server.log();
  ASSERT_EQ(d.client().state(), TurnState::Done) << server.log();
  UdpSocket peer;
  expect_round_trip(d, peer, "before", "the nonce goes stale");

  // The server counts nonce age in whole seconds: wait well past it.
  std::this_thread::sleep_for(milliseconds(3500));
  // The channel refresh meets the stale nonce: 438, repeat, success.
  ASSERT_TRUE(d.jump_until_sent(0x0009));
  EXPECT_EQ(d.errors_seen[438], 1) << server.log();
  EXPECT_TRUE(d.client().bound_channel(peer.local()).has_value());
  expect_round_trip(d, peer, "after the channel refresh", "fine");

  std::this_thread::sleep_for(milliseconds(3500));
  // So does the allocation refresh, and the relay still carries data.
  ASSERT_TRUE(d.jump_until_sent(0x0004));
  EXPECT_GE(d.errors_seen[438], 2) << server.log();
  EXPECT_EQ(d.client().state(), TurnState::Done);
  expect_round_trip(d, peer, "after", "the nonce was renewed");
}

}  // namespace
}  // namespace telvo::carrier
