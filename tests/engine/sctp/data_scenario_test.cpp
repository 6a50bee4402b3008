// Two of our associations exchanging messages over the in-memory wire, clean
// and lossy: every reliable message arrives exactly once, in order where
// ordered, and the senders' buffered amounts drain.
#include <gtest/gtest.h>

#include <map>

#include "tests/engine/sctp/harness.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Equality covers the stream, the bytes and the payload protocol identifier, so a message that
// arrives intact but under another identifier still fails in expect_delivered.
struct Message {
  uint16_t stream;
  std::vector<uint8_t> bytes;
  PayloadProtocolIdentifier ppid;
  friend bool operator==(const Message&, const Message&) = default;
};

// A payload that tells messages apart and is checked byte for byte.
std::vector<uint8_t> payload(uint32_t index, size_t size) {
  std::vector<uint8_t> out(size);
  // The sum is cut to one byte. As 131 is odd, first bytes differ for indexes less than 256 apart:
  // index 1 starts 131, 138, 145 and index 2 starts 6, 13, 20.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(index * 131 + i * 7);
  return out;
}

struct Pair {
  explicit Pair(WirePlan plan)
      : client(11, TransportConfig::make(262144)), server(22, TransportConfig::make(262144)), a(client), b(server),
        sim(a, b, std::move(plan)) {}

  bool established() const {
    return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
  }
  // Reads every message the receiver's streams hold.
  static void drain(SctpSide& side, std::vector<Message>& into) {
    // A side may have no association yet while the handshake runs, and then there is nothing to
    // read.
    if (!side.association) return;
    for (auto& [id, stream] : side.association->streams) {
      while (auto m = side.association->read_message(id)) {
        std::vector<uint8_t> bytes(m->length());
        EXPECT_TRUE(m->read(bytes).has_value());
        into.push_back({id, std::move(bytes), m->ppid});
      }
    }
  }
  // The condition also does the reading, so messages are collected while the simulation advances.
  // The expected counts are totals since the Pair was built, because at_client and at_server are
  // not cleared between calls. Both associations must exist already, as their queues are
  // dereferenced without a check.
  bool run(Duration limit, size_t expect_client, size_t expect_server) {
    return sim.run_for(limit, [&] {
      drain(client, at_client);
      drain(server, at_server);
      return at_client.size() >= expect_client && at_server.size() >= expect_server &&
             client.association->inflight_queue.empty() && server.association->inflight_queue.empty() &&
             client.association->pending_queue.empty() && server.association->pending_queue.empty();
    });
  }

  // Members are initialised in this order: the peers are built from the sides and the simulation
  // from the peers, so the order must stay.
  SctpSide client, server;
  SidePeer a, b;
  Simulation sim;
  std::vector<Message> at_client, at_server;
};

// The messages one side sends: several streams, ordered (even streams) and
// unordered (odd ones), sizes from empty to several fragments.
std::vector<Message> plan_messages(uint32_t seed, size_t count) {
  std::vector<Message> out;
  const size_t sizes[] = {0, 1, 100, 1062, 1063, 3000, 20000, 65536};
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t stream = static_cast<uint16_t>((i + seed) % 4);
    // Stream and size index agree modulo 4, so a stream sees two sizes: stream 0 gets 0 and 1063
    // bytes, stream 1 gets 1 and 3000, stream 2 gets 100 and 20000, stream 3 gets 1062 and 65536.
    // With seed 1, message 3 goes to stream 0 with index 16 % 8 = 0, an empty message.
    const size_t size = sizes[(i * 5 + seed) % std::size(sizes)];
    out.push_back({stream, payload(i + seed * 1000, size),
                   size == 0 ? PayloadProtocolIdentifier::BinaryEmpty : PayloadProtocolIdentifier::Binary});
  }
  return out;
}

void open_streams(Association& a) {
  for (uint16_t id = 0; id < 4; ++id) {
    ASSERT_TRUE(a.open_local_stream(id).has_value());
    // Odd ids are set unordered. expect_delivered relies on the same parity to decide which
    // streams it may sort.
    ASSERT_TRUE(a.stream_set_reliability(id, id % 2 == 1, ReliabilityType::Reliable, 0).has_value());
  }
}

// What the receiver must see: every message once; on ordered streams in
// write order. Empty messages arrive as their one placeholder byte.
void expect_delivered(const std::vector<Message>& sent, std::vector<Message> got) {
  // The total also exposes messages on a stream nobody wrote to, since the loop below visits just
  // the streams in sent.
  ASSERT_EQ(got.size(), sent.size());
  std::map<uint16_t, std::vector<Message>> sent_by, got_by;
  for (auto m : sent) {
    if (m.bytes.empty()) m.bytes = {0};
    sent_by[m.stream].push_back(std::move(m));
  }
  for (auto& m : got) got_by[m.stream].push_back(std::move(m));
  for (auto& [id, list] : sent_by) {
    auto& received = got_by[id];
    // Unordered messages may arrive in any order, so both lists are sorted by content first.
    // Ordered streams are compared as received, which is what checks their order.
    if (id % 2 == 1) {
      auto key = [](const Message& m) { return m.bytes; };
      std::ranges::sort(list, {}, key);
      std::ranges::sort(received, {}, key);
    }
    EXPECT_EQ(received, list) << "stream " << id;
  }
}

// Returns the retransmissions both sides made (T3-rtx and fast).
uint64_t exchange(WirePlan plan, size_t count, Duration limit) {
  Pair p(std::move(plan));
  p.client.connect(p.sim.now);
  EXPECT_TRUE(p.sim.run_for(seconds(10), [&] { return p.established(); }));
  // The expectation above records a failure but does not stop, and ASSERT cannot be used in a
  // function that returns a value. Without this return the associations would be dereferenced
  // after a failed handshake.
  if (!p.established()) return 0;
  open_streams(*p.client.association);
  open_streams(*p.server.association);
  const auto from_client = plan_messages(1, count), from_server = plan_messages(2, count);
  for (const auto& m : from_client) EXPECT_TRUE(p.client.association->stream_write(m.stream, m.bytes, m.ppid));
  for (const auto& m : from_server) EXPECT_TRUE(p.server.association->stream_write(m.stream, m.bytes, m.ppid));
  // The counts cross over: the client waits for what the server sent, and the server for what the
  // client sent.
  EXPECT_TRUE(p.run(limit, from_server.size(), from_client.size()));
  expect_delivered(from_client, p.at_server);
  expect_delivered(from_server, p.at_client);
  uint64_t retransmits = 0;
  for (SctpSide* s : {&p.client, &p.server}) {
    for (uint16_t id = 0; id < 4; ++id) EXPECT_EQ(*s->association->stream_buffered_amount(id), 0u);
    retransmits += s->association->t3_expiries + s->association->fast_retransmissions;
  }
  return retransmits;
}

TEST(DataScenario, MessagesCrossACleanWire) { EXPECT_EQ(exchange(WirePlan{}, 40, seconds(30)), 0u); }

TEST(DataScenario, MessagesSurviveLossDuplicationAndReordering) {
  for (uint64_t seed : {3, 4, 5}) {
    SCOPED_TRACE(seed);
    WirePlan plan;
    plan.seed = seed;
    plan.drop = 0.1;
    plan.duplicate = 0.05;
    plan.min_delay = milliseconds(5);
    plan.max_delay = milliseconds(40);
    // A count above zero proves that the loss really caused retransmissions; otherwise the run
    // would show no more than the clean one.
    EXPECT_GT(exchange(std::move(plan), 40, seconds(600)), 0u);
  }
}

TEST(DataScenario, BufferedAmountLowFiresOncePerCrossing) {
  Pair p(WirePlan{});
  p.client.connect(p.sim.now);
  ASSERT_TRUE(p.sim.run_for(seconds(10), [&] { return p.established(); }));
  auto& a = *p.client.association;
  ASSERT_TRUE(a.open_local_stream(0).has_value());
  ASSERT_TRUE(a.stream_set_buffered_amount_low(0, 65536).has_value());
  // Counts over the whole event history, so the expected value is the round number and not 1 each
  // time.
  auto count_low = [&] {
    return std::ranges::count_if(p.client.events, [](const AssociationEvent& e) {
      return e.kind == AssociationEventKind::Stream && e.stream.kind == StreamEventKind::BufferedAmountLow;
    });
  };
  // Two crossings: 4 x 60000 bytes above the threshold, drained, then again.
  for (int round = 1; round <= 2; ++round) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.stream_write(0, payload(i, 60000), PayloadProtocolIdentifier::Binary));
    EXPECT_EQ(*a.stream_buffered_amount(0), 240000u);
    // The server's total grows by four a round, hence 4 and then 8. Meanwhile the amount falls
    // from 240000 to 0 and passes 65536 once.
    ASSERT_TRUE(p.run(seconds(30), 0, 4u * round));
    EXPECT_EQ(*a.stream_buffered_amount(0), 0u);
    EXPECT_EQ(count_low(), round);
  }
}

TEST(DataScenario, ShutdownWaitsForDataInFlight) {
  Pair p(WirePlan{});
  p.client.connect(p.sim.now);
  ASSERT_TRUE(p.sim.run_for(seconds(10), [&] { return p.established(); }));
  auto& a = *p.client.association;
  ASSERT_TRUE(a.open_local_stream(0).has_value());
  ASSERT_TRUE(a.stream_write(0, payload(1, 3000), PayloadProtocolIdentifier::Binary));
  p.sim.flush();  // the DATA leaves; nothing is acknowledged yet
  // Data must still be unacknowledged here, or the shutdown would have nothing to wait for and the
  // ShutdownPending check would lose its point.
  ASSERT_FALSE(a.inflight_queue.empty());
  ASSERT_TRUE(a.shutdown().has_value());
  EXPECT_EQ(a.state, AssociationState::ShutdownPending);
  // Pair::run looks at counts and queues but not at states, so this wait has its own condition. It
  // keeps reading at the server while the shutdown proceeds.
  ASSERT_TRUE(p.sim.run_for(seconds(10), [&] {
    Pair::drain(p.server, p.at_server);
    return p.client.state() == AssociationState::Closed && p.server.state() == AssociationState::Closed;
  }));
  ASSERT_EQ(p.at_server.size(), 1u);
  EXPECT_EQ(p.at_server[0].bytes, payload(1, 3000));
}

}  // namespace
}  // namespace telvo::sctp::testing
