// A lane like the carrier's "mv" (unordered, no retransmission) beside a
// reliable ordered stream, between two of our associations over a lossy
// wire: lost "mv" messages are skipped by FORWARD-TSN instead of stalling
// the ones after them, and every reliable message still arrives in order.
#include <gtest/gtest.h>

#include <set>

#include "tests/engine/sctp/harness.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint16_t kReliable = 0, kLane = 2;

std::vector<uint8_t> numbered(uint32_t n, size_t size) {
  std::vector<uint8_t> out(size, static_cast<uint8_t>(n));
  out[0] = static_cast<uint8_t>(n >> 8);
  out[1] = static_cast<uint8_t>(n);
  return out;
}

uint32_t number_of(const std::vector<uint8_t>& bytes) { return uint32_t{bytes[0]} << 8 | bytes[1]; }

struct Outcome {
  std::vector<uint32_t> reliable;  // in arrival order
  std::set<uint32_t> lane;
  size_t lane_duplicates = 0;
  uint64_t forward_tsns = 0;
};

Outcome run_lane(uint64_t seed, bool timed_repair) {
  SctpSide client(11, TransportConfig::make(262144)), server(22, TransportConfig::make(262144));
  SidePeer a(client), b(server);
  WirePlan plan;
  plan.seed = seed;
  plan.drop = 0.1;
  plan.min_delay = milliseconds(5);
  plan.max_delay = milliseconds(25);
  Simulation sim(a, b, std::move(plan));
  client.connect(sim.now);
  EXPECT_TRUE(sim.run_for(seconds(10), [&] {
    return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
  }));
  Outcome out;
  if (!client.association || client.state() != AssociationState::Established) return out;
  auto& tx = *client.association;
  auto& rx = *server.association;
  tx.timed_repair_enabled = timed_repair;
  EXPECT_TRUE(tx.open_local_stream(kReliable).has_value());
  EXPECT_TRUE(tx.open_local_stream(kLane).has_value());
  EXPECT_TRUE(tx.stream_set_reliability(kLane, true, ReliabilityType::Rexmit, 0).has_value());
  auto read = [&] {
    for (uint16_t id : {kReliable, kLane}) {
      while (rx.streams.contains(id)) {
        auto m = rx.read_message(id);
        if (!m) break;
        std::vector<uint8_t> bytes(m->length());
        EXPECT_TRUE(m->read(bytes).has_value());
        if (id == kReliable) {
          out.reliable.push_back(number_of(bytes));
        } else if (!out.lane.insert(number_of(bytes)).second) {
          ++out.lane_duplicates;
        }
      }
    }
    return false;
  };
  // A frame every 10 ms for 3 s, a reliable message every 100 ms.
  for (uint32_t n = 0; n < 300; ++n) {
    EXPECT_TRUE(tx.stream_write(kLane, numbered(n, 1500), PayloadProtocolIdentifier::Binary).has_value());
    if (n % 10 == 0) {
      EXPECT_TRUE(tx.stream_write(kReliable, numbered(n / 10, 300), PayloadProtocolIdentifier::Binary));
    }
    sim.run_for(milliseconds(10), read);
  }
  EXPECT_TRUE(sim.run_for(seconds(30), [&] {
    read();
    return tx.inflight_queue.empty() && tx.pending_queue.empty() && out.reliable.size() == 30;
  }));
  for (const auto& d : sim.wire.log()) {
    if (d.from == End::A && first_chunk_type(d.bytes) == 192) ++out.forward_tsns;
  }
  // The receiver moved its cumulative TSN over everything that was skipped.
  EXPECT_EQ(rx.peer_cumulative_tsn, tx.next_tsn - 1);
  EXPECT_TRUE(rx.received_queue.empty());
  EXPECT_EQ(*tx.stream_buffered_amount(kLane), 0u);
  return out;
}

TEST(LossyLane, LostMessagesAreSkippedWithoutStallingTheRest) {
  for (uint64_t seed : {1, 2, 3}) {
    for (bool repair : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " repair " << repair);
      const Outcome o = run_lane(seed, repair);
      std::vector<uint32_t> in_order(30);
      for (uint32_t i = 0; i < 30; ++i) in_order[i] = i;
      EXPECT_EQ(o.reliable, in_order);
      EXPECT_EQ(o.lane_duplicates, 0u);
      EXPECT_LT(o.lane.size(), 300u);  // a tenth of the datagrams is lost
      EXPECT_GT(o.lane.size(), 150u);
      EXPECT_GE(*o.lane.rbegin(), 290u);  // the last frames came through
      EXPECT_GT(o.forward_tsns, 0u);
    }
  }
}

}  // namespace
}  // namespace telvo::sctp::testing
