// Two carriers on the paths the real-path benchmarks use: through the test's
// relay (each side given only the other's stand-ins, in its candidates and
// its description alike) and over silent random loss. Runs inside a
// loopback-only network namespace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "tests/carrier/pair/page_peer.h"
#include "tests/support/net/lossy_path.h"
#include "tests/support/net/udp_relay.h"

namespace telvo::carrier::testing {
namespace {

using namespace std::chrono_literals;
using telvo::testing::PathEnd;
using telvo::testing::UdpRelay;

class RealPath : public ::testing::Test {
 protected:
  ForwardersGone forwarders_gone;  // goes last, after both peers
  PagePeer a, b;
};

// Every datagram between the two passes the relay, so a message takes at
// least the relay's delay; a candidate that leaked past the route (say in a
// description) would let ICE pick the direct pair and beat it.
TEST_F(RealPath, CarriersThroughTheRelayReachEachOtherOnlyThroughIt) {
  UdpRelay relay({.delay = 25ms});
  // Each side is handed the other's candidates: a gets those of end b.
  a.route_candidates([&](const std::string& line) { return relay.rewrite_candidate(line, {.end = PathEnd::b}); });
  b.route_candidates([&](const std::string& line) { return relay.rewrite_candidate(line, {.end = PathEnd::a}); });
  auto connected = connect_pair(a, b, {}, false, 20s);
  ASSERT_TRUE(connected) << connected.error();
  const auto forwarded_before = relay.counts().forwarded;
  for (int i = 0; i < 5; ++i) {
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.send(1, {static_cast<uint8_t>(i)}));
    ASSERT_TRUE(b.wait_for([&](const PageLog& log) { return log.messages.size() > static_cast<size_t>(i); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 25ms) << i;
  }
  EXPECT_GT(relay.counts().forwarded, forwarded_before);
  EXPECT_EQ(b.log().messages.back().second, std::vector<uint8_t>{4});
}

// At 5 % loss that the senders never see, a transfer on "file" arrives
// whole: every message once, in order, with its bytes.
TEST_F(RealPath, TransferOverSilentLossArrivesWholeAndInOrder) {
  if (const std::string missing = telvo::testing::lossy_path_missing(); !missing.empty()) GTEST_SKIP() << missing;
  ASSERT_TRUE(telvo::testing::set_udp_loss(5));
  auto connected = connect_pair(a, b, {}, false, 30s);
  ASSERT_TRUE(connected) << connected.error();
  constexpr uint32_t kMessages = 256;
  constexpr size_t kSize = 4096;
  for (uint32_t i = 0; i < kMessages; ++i) {
    std::vector<uint8_t> message(kSize, static_cast<uint8_t>(i * 7));
    std::memcpy(message.data(), &i, sizeof i);
    ASSERT_TRUE(a.send(4, message));
  }
  ASSERT_TRUE(b.wait_for([](const PageLog& log) { return log.message_count >= kMessages; }, 60s))
      << b.log().message_count << " of " << kMessages;
  const auto got = b.log().messages;
  ASSERT_EQ(got.size(), kMessages);
  for (uint32_t i = 0; i < kMessages; ++i) {
    uint32_t index = 0;
    std::memcpy(&index, got[i].second.data(), sizeof index);
    ASSERT_EQ(index, i);
    ASSERT_EQ(got[i].second.size(), kSize);
    EXPECT_EQ(got[i].second.back(), static_cast<uint8_t>(i * 7));
  }
  auto dropped = telvo::testing::udp_datagrams_dropped();
  ASSERT_TRUE(dropped);
  EXPECT_GT(*dropped, 0u);
}

}  // namespace
}  // namespace telvo::carrier::testing
