// The path conditions the real-path tests and benchmarks run over: silent
// random loss in the test's own network namespace, and the relay's delay,
// reordering and rate limit. Runs inside a loopback-only namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "tests/support/net/lossy_path.h"
#include "tests/support/net/udp_relay.h"

namespace telvo::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bound, non-blocking loopback UDP socket with a large receive buffer.
struct Socket {
  int fd = -1;
  sockaddr_in address{};
  Socket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int size = 16 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  }
  ~Socket() { ::close(fd); }

  bool send_to(const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Every datagram that arrives within `quiet` of the last one (or of the start).
  struct Got {
    std::vector<uint8_t> bytes;
    sockaddr_in from;
    Clock::time_point at;
  };
  std::vector<Got> receive_all(std::chrono::milliseconds quiet = 300ms) {
    std::vector<Got> got;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0) {
      for (;;) {
        uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        got.push_back({{buffer, buffer + n}, from, Clock::now()});
      }
    }
    return got;
  }
};

std::vector<uint8_t> numbered(uint32_t n, size_t size) {
  std::vector<uint8_t> bytes(size, 0x77);
  std::memcpy(bytes.data(), &n, sizeof n);
  return bytes;
}

uint32_t number(const std::vector<uint8_t>& bytes) {
  uint32_t n = 0;
  std::memcpy(&n, bytes.data(), sizeof n);
  return n;
}

bool same(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

class LossyPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = lossy_path_missing(); !missing.empty()) GTEST_SKIP() << missing;
  }
  void TearDown() override { (void)set_udp_loss(0); }
};

// Segmented sends of ten datagrams each: every send succeeds in full, and the
// loss falls on single datagrams, so some sends arrive in part.
TEST_F(LossyPath, SilentDropJudgesEachSegmentedDatagram) {
  ASSERT_TRUE(set_udp_loss(30));
  Socket sender, receiver;
  constexpr uint16_t kSegment = 1000;
  constexpr int kSends = 200, kSegments = 10;
  for (int s = 0; s < kSends; ++s) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kSegments; ++i) {
      const auto one = numbered(static_cast<uint32_t>(s * kSegments + i), kSegment);
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    iovec io{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr message{};
    message.msg_name = &receiver.address;
    message.msg_namelen = sizeof receiver.address;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    std::memcpy(CMSG_DATA(c), &kSegment, sizeof kSegment);
    ASSERT_EQ(::sendmsg(sender.fd, &message, 0), static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  }
  const auto got = receiver.receive_all();
  std::vector<int> per_send(kSends);
  for (const auto& g : got) {
    ASSERT_EQ(g.bytes.size(), kSegment);
    ++per_send[number(g.bytes) / kSegments];
  }
  const int total = kSends * kSegments;
  EXPECT_GT(got.size(), total * 55 / 100);
  EXPECT_LT(got.size(), total * 85 / 100);
  EXPECT_TRUE(std::ranges::any_of(per_send, [](int n) { return n > 0 && n < kSegments; }));
  auto dropped = udp_datagrams_dropped();
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, static_cast<uint64_t>(total) - got.size());

  // No loss once it is set to 0.
  ASSERT_TRUE(set_udp_loss(0));
  for (uint32_t i = 0; i < 300; ++i) ASSERT_TRUE(sender.send_to(receiver.address, numbered(i, 500)));
  EXPECT_EQ(receiver.receive_all().size(), 300u);
}

TEST_F(LossyPath, RefusesOutOfRangeLoss) {
  EXPECT_FALSE(set_udp_loss(-1));
  EXPECT_FALSE(set_udp_loss(101));
}

// Each side reaches the other through the stand-in it was given, and sees
// the other's datagrams come from the other's stand-in.
TEST(UdpRelay, CarriesBothWaysBetweenStandIns) {
  UdpRelay relay({});
  Socket a, b;
  auto b_seen_by_a = relay.stand_in(b.address, {.end = PathEnd::b});
  auto a_seen_by_b = relay.stand_in(a.address, {.end = PathEnd::a});
  ASSERT_TRUE(b_seen_by_a && a_seen_by_b);
  ASSERT_TRUE(a.send_to(*b_seen_by_a, numbered(1, 100)));
  auto at_b = b.receive_all();
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_TRUE(same(at_b[0].from, *a_seen_by_b));
  ASSERT_TRUE(b.send_to(at_b[0].from, numbered(2, 100)));
  auto at_a = a.receive_all();
  ASSERT_EQ(at_a.size(), 1u);
  EXPECT_TRUE(same(at_a[0].from, *b_seen_by_a));
  EXPECT_EQ(number(at_a[0].bytes), 2u);
  EXPECT_EQ(relay.counts().forwarded, 2u);
}

// A source the relay was never told of gets a stand-in of its own on first
// sight, at the other end and in the same flow as the one it sent to, and
// answers to that stand-in reach it.
TEST(UdpRelay, UnknownSourceGetsAStandInOnFirstSight) {
  UdpRelay relay({});
  Socket a, b;
  auto b_seen = relay.stand_in(b.address, {.end = PathEnd::b, .flow = 7});
  ASSERT_TRUE(b_seen);
  ASSERT_TRUE(a.send_to(*b_seen, numbered(7, 10)));
  auto at_b = b.receive_all();
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_FALSE(same(at_b[0].from, a.address));
  ASSERT_TRUE(b.send_to(at_b[0].from, numbered(8, 10)));
  EXPECT_EQ(a.receive_all().size(), 1u);
  EXPECT_EQ(relay.towards(PathEnd::a, 7).forwarded, 1u);
}

TEST(UdpRelay, RewritesUdpIpv4CandidatesOnly) {
  UdpRelay relay({});
  Socket a;
  char line[200];
  std::snprintf(line, sizeof line, "a=candidate:1 1 udp 2130706431 127.0.0.1 %u typ host generation 0",
                ntohs(a.address.sin_port));
  auto rewritten = relay.rewrite_candidate(line, {});
  ASSERT_TRUE(rewritten);
  auto stand_in = relay.stand_in(a.address, {});
  ASSERT_TRUE(stand_in);
  EXPECT_EQ(*rewritten, "a=candidate:1 1 udp 2130706431 127.0.0.1 " + std::to_string(ntohs(stand_in->sin_port)) +
                            " typ host generation 0");
  EXPECT_FALSE(relay.rewrite_candidate("candidate:2 1 tcp 1518280447 127.0.0.1 9 typ host tcptype active", {}));
  EXPECT_FALSE(relay.rewrite_candidate("candidate:3 1 udp 2130706431 ::1 5000 typ host", {}));
  EXPECT_FALSE(relay.rewrite_candidate("not a candidate at all", {}));
}

TEST(UdpRelay, HoldsEveryDatagramForTheDelay) {
  UdpRelay relay({.delay = 40ms});
  Socket a, b;
  auto to_b = relay.stand_in(b.address, {.end = PathEnd::b});
  ASSERT_TRUE(to_b);
  const auto sent = Clock::now();
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(a.send_to(*to_b, numbered(i, 200)));
  auto got = b.receive_all();
  ASSERT_EQ(got.size(), 20u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_GE(got[i].at - sent, 40ms);
    EXPECT_EQ(number(got[i].bytes), i);  // a delay alone keeps the order
  }
}

// Every datagram arrives, some after their successor, none twice.
TEST(UdpRelay, ReordersNeighboursAndLosesNothing) {
  UdpRelay relay({.reorder = 0.3, .seed = 5});
  Socket a, b;
  auto to_b = relay.stand_in(b.address, {.end = PathEnd::b});
  ASSERT_TRUE(to_b);
  for (uint32_t i = 0; i < 400; ++i) ASSERT_TRUE(a.send_to(*to_b, numbered(i, 100)));
  auto got = b.receive_all();
  ASSERT_EQ(got.size(), 400u);
  std::set<uint32_t> seen;
  int inversions = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    seen.insert(number(got[i].bytes));
    if (i > 0 && number(got[i].bytes) < number(got[i - 1].bytes)) ++inversions;
  }
  EXPECT_EQ(seen.size(), 400u);
  EXPECT_GT(inversions, 40);
  EXPECT_EQ(relay.counts().reordered, static_cast<uint64_t>(inversions));
}

// A burst beyond the queue is cut at the queue's size, and what passes is
// spread at the rate.
TEST(UdpRelay, RateLimitSpreadsDatagramsAndDropsBeyondTheQueue) {
  UdpRelay relay({.rate_bytes_per_s = 1'000'000, .queue_bytes = 30'000});
  Socket a, b;
  auto to_b = relay.stand_in(b.address, {.end = PathEnd::b});
  ASSERT_TRUE(to_b);
  const auto sent = Clock::now();
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(a.send_to(*to_b, numbered(i, 1000)));
  // The relay drains its queue while the burst is still being written: on
  // a loaded machine that takes a few ms, each worth one more datagram.
  const auto written = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  auto got = b.receive_all();
  const auto counts = relay.counts();
  EXPECT_EQ(counts.forwarded + counts.dropped, 100u);
  EXPECT_GE(got.size(), 25u);
  EXPECT_LE(got.size(), 31u + static_cast<size_t>(written.count()));
  EXPECT_EQ(got.size(), counts.forwarded);
  // n datagrams of 1000 bytes at 1,000,000 bytes/s take n ms on the way.
  EXPECT_GE(got.back().at - sent, std::chrono::milliseconds(got.size()));
  // Every drop is counted against the way it was on.
  const WayCounts to_b_counts = relay.towards(PathEnd::b);
  EXPECT_EQ(to_b_counts.arrived, 100u);
  EXPECT_EQ(to_b_counts.queue_dropped, counts.dropped);
  EXPECT_EQ(to_b_counts.forwarded, got.size());
  EXPECT_EQ(to_b_counts.forwarded_bytes, got.size() * 1000);
  EXPECT_DOUBLE_EQ(to_b_counts.queue_drop_share(), static_cast<double>(counts.dropped) / 100);
  EXPECT_EQ(relay.towards(PathEnd::a).arrived, 0u);
}

// Two flows towards end b fill one queue between them, and each is counted
// apart; the way back towards end a has a queue of its own, which a burst
// sent at the same moment finds empty.
TEST(UdpRelay, FlowsTowardsOneEndShareItsQueue) {
  UdpRelay relay({.rate_bytes_per_s = 250'000, .queue_bytes = 30'000});
  Socket a1, a2, b1, b2;
  auto to_b1 = relay.stand_in(b1.address, {.end = PathEnd::b, .flow = 1});
  auto to_b2 = relay.stand_in(b2.address, {.end = PathEnd::b, .flow = 2});
  auto to_a1 = relay.stand_in(a1.address, {.end = PathEnd::a, .flow = 1});
  ASSERT_TRUE(to_b1 && to_b2 && to_a1);
  const auto sent = Clock::now();
  for (uint32_t i = 0; i < 50; ++i) {
    ASSERT_TRUE(a1.send_to(*to_b1, numbered(i, 1000)));
    ASSERT_TRUE(a2.send_to(*to_b2, numbered(i, 1000)));
  }
  for (uint32_t i = 0; i < 25; ++i) ASSERT_TRUE(b1.send_to(*to_a1, numbered(i, 1000)));
  const auto written = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
  const auto at_b1 = b1.receive_all(), at_b2 = b2.receive_all(), at_a1 = a1.receive_all();

  const WayCounts flow1 = relay.towards(PathEnd::b, 1), flow2 = relay.towards(PathEnd::b, 2);
  EXPECT_EQ(flow1.arrived, 50u);
  EXPECT_EQ(flow2.arrived, 50u);
  EXPECT_EQ(flow1.forwarded, at_b1.size());
  EXPECT_EQ(flow2.forwarded, at_b2.size());
  EXPECT_EQ(flow1.forwarded + flow1.queue_dropped, 50u);
  EXPECT_EQ(flow2.forwarded + flow2.queue_dropped, 50u);
  EXPECT_GT(flow1.forwarded, 5u);
  EXPECT_GT(flow2.forwarded, 5u);
  // One queue of 30 datagrams (each 4 ms on the link) between both, not one each.
  EXPECT_LE(at_b1.size() + at_b2.size(), 31u + static_cast<size_t>(written.count()) / 4);
  const WayCounts all_to_b = relay.towards(PathEnd::b);
  EXPECT_EQ(all_to_b.queue_dropped, flow1.queue_dropped + flow2.queue_dropped);

  EXPECT_EQ(at_a1.size(), 25u);
  EXPECT_EQ(relay.towards(PathEnd::a, 1).queue_dropped, 0u);
  EXPECT_EQ(relay.towards(PathEnd::a, 2).arrived, 0u);
}

// The plan's random loss falls on datagrams that passed the queue, and is
// counted apart from what the queue dropped.
TEST(UdpRelay, RandomLossIsCountedApartFromTheQueue) {
  UdpRelay relay({.loss = 0.25, .seed = 3});
  Socket a, b;
  auto to_b = relay.stand_in(b.address, {.end = PathEnd::b});
  ASSERT_TRUE(to_b);
  for (uint32_t i = 0; i < 400; ++i) ASSERT_TRUE(a.send_to(*to_b, numbered(i, 100)));
  const auto got = b.receive_all();
  const WayCounts counts = relay.towards(PathEnd::b);
  EXPECT_EQ(counts.arrived, 400u);
  EXPECT_EQ(counts.queue_dropped, 0u);
  EXPECT_EQ(counts.forwarded, got.size());
  EXPECT_EQ(counts.forwarded + counts.lost, 400u);
  EXPECT_GT(counts.lost, 60u);
  EXPECT_LT(counts.lost, 140u);
  EXPECT_EQ(relay.counts().lost, counts.lost);
}

}  // namespace
}  // namespace telvo::testing
