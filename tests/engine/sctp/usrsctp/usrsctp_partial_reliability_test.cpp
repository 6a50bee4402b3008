// Our abandoned messages against usrsctp as the receiver (its partial
// reliability is on by default): its FORWARD-TSN handling skips them, the
// rest arrive, and reliable streams beside them lose nothing.
#include <gtest/gtest.h>

#include <set>

#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<uint8_t> numbered(uint32_t n, size_t size) {
  std::vector<uint8_t> out(size, static_cast<uint8_t>(n * 7));
  out[0] = static_cast<uint8_t>(n >> 8);
  out[1] = static_cast<uint8_t>(n);
  return out;
}

uint32_t number_of(const std::vector<uint8_t>& bytes) { return uint32_t{bytes[0]} << 8 | bytes[1]; }

// Stream 0 reliable ordered; stream 1 unordered and stream 2 ordered, both
// without retransmission, with messages of two fragments.
void send_lossy(uint64_t seed, bool we_connect) {
  // usrsctp listens when we connect.
  UsrsctpPeer theirs(we_connect, Instant::from_nanos(1'000'000'000));
  auto config = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
  config->local_port = config->remote_port = theirs.port();
  SctpSide ours(5, config);
  SidePeer a(ours);
  WirePlan wire;
  wire.seed = seed;
  wire.drop = 0.08;
  wire.min_delay = milliseconds(5);
  wire.max_delay = milliseconds(20);
  Simulation sim(a, theirs, std::move(wire));
  if (we_connect) {
    ours.connect(sim.now);
  } else {
    theirs.connect();
  }
  ASSERT_TRUE(sim.run_for(seconds(10), [&] { return ours.state() == AssociationState::Established && theirs.up(); }));
  auto& tx = *ours.association;
  ASSERT_TRUE(tx.peer_supports_forward_tsn);
  // Every loss is then an abandonment; repairs would hide some of them.
  tx.timed_repair_enabled = false;
  ASSERT_TRUE(tx.open_local_stream(0).has_value());
  for (uint16_t id : {1, 2}) {
    ASSERT_TRUE(tx.open_local_stream(id).has_value());
    ASSERT_TRUE(tx.stream_set_reliability(id, id == 1, ReliabilityType::Rexmit, 0).has_value());
  }
  constexpr uint32_t kCount = 200;
  for (uint32_t n = 0; n < kCount; ++n) {
    for (uint16_t id : {1, 2}) ASSERT_TRUE(tx.stream_write(id, numbered(n, 1600), PayloadProtocolIdentifier::Binary));
    if (n % 10 == 0) {
      ASSERT_TRUE(tx.stream_write(0, numbered(n / 10, 200), PayloadProtocolIdentifier::Binary));
    }
    sim.run_for(milliseconds(10));
  }
  const bool drained = sim.run_for(seconds(60), [&] {
    return tx.inflight_queue.empty() && tx.pending_queue.empty() && theirs.received().size() >= 20 &&
           std::ranges::count_if(theirs.received(), [](const auto& m) { return m.stream == 0; }) == kCount / 10;
  });
  EXPECT_TRUE(drained) << "usrsctp lost " << theirs.lost() << ", our state " << to_string(ours.state());

  std::vector<uint32_t> reliable;
  std::map<uint16_t, std::vector<uint32_t>> skipping;
  for (const auto& m : theirs.received()) {
    ASSERT_EQ(m.bytes, numbered(number_of(m.bytes), m.stream == 0 ? 200 : 1600)) << "stream " << m.stream;
    (m.stream == 0 ? reliable : skipping[m.stream]).push_back(number_of(m.bytes));
  }
  std::vector<uint32_t> all(kCount / 10);
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  EXPECT_EQ(reliable, all);
  for (auto& [id, got] : skipping) {
    SCOPED_TRACE(id);
    if (id == 2) {
      EXPECT_TRUE(std::ranges::is_sorted(got));  // ordered, with gaps
    }
    const std::set<uint32_t> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), got.size());
    EXPECT_LT(got.size(), kCount);
    EXPECT_GT(got.size(), kCount / 2);
    // Nothing stalls: messages from the end of the run arrive too.
    EXPECT_GE(*unique.rbegin(), kCount - 30) << "T3 expiries " << tx.t3_expiries;
  }
  EXPECT_GT(std::ranges::count_if(sim.wire.log(), [](const Datagram& d) {
              return d.from == End::A && first_chunk_type(d.bytes) == 192;
            }),
            0);
  EXPECT_FALSE(theirs.lost());
}

TEST(UsrsctpPartialReliability, AbandonedMessagesAreSkippedAndTheRestArrive) {
  for (uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE(seed);
    send_lossy(seed, seed % 2 == 1);
  }
}

}  // namespace
}  // namespace telvo::sctp::testing
