// Messages between our association and usrsctp over a lossy, reordering
// wire: every message arrives exactly once on both stacks, in order on
// ordered streams, with its payload protocol identifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Equality covers all three fields, so one comparison checks the stream, the identifier and the
// payload together.
struct Sent {
  uint16_t stream;
  uint32_t ppid;
  std::vector<uint8_t> bytes;  // as it travels: an empty message is one zero byte
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Since 29 is odd, the first byte differs between any two of 256 consecutive indexes, so a swapped
// message shows at once. Index 100 starts with 2900 mod 256 = 84.
std::vector<uint8_t> payload(uint32_t index, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(index * 29 + i * 13);
  return out;
}

// Streams 0 and 2 ordered, 1 and 3 unordered; the largest size is the
// largest message the sender may write.
std::vector<Sent> plan(uint32_t seed, size_t count, size_t largest) {
  const size_t sizes[] = {0, 1, 500, 1062, 4000, 30000, 65536, 262144};
  std::vector<Sent> out;
  for (uint32_t i = 0; i < count; ++i) {
    // Stepping by 3 through eight sizes visits each once per eight messages. With seed 1 the picks
    // are 1, 4000, then 262144, which a `largest` of 65536 cuts to 65536. The stream repeats every
    // four messages, so a given size stays on one stream.
    const size_t size = std::min(sizes[(i * 3 + seed) % std::size(sizes)], largest);
    const uint16_t stream = static_cast<uint16_t>((i + seed) % 4);
    if (size == 0) {
      out.push_back({stream, 57, {0}});
    } else {
      out.push_back({stream, i % 2 ? 51u : 53u, payload(i + 100 * seed, size)});
    }
  }
  return out;
}

// Order across streams is not promised, so messages are compared stream by stream. Both lists are
// taken by value because their messages are moved out.
void expect_same(std::vector<Sent> sent, std::vector<Sent> got, const char* who) {
  ASSERT_EQ(got.size(), sent.size()) << who;
  std::map<uint16_t, std::vector<Sent>> s, g;
  for (auto& m : sent) s[m.stream].push_back(std::move(m));
  for (auto& m : got) g[m.stream].push_back(std::move(m));
  // Walking only the sent streams is enough: the totals already match, so a message on a stray
  // stream leaves one of these short.
  for (auto& [id, list] : s) {
    // Odd streams are unordered, so both sides are sorted by payload first. Even streams must
    // match in arrival order.
    if (id % 2) {
      std::ranges::sort(list, {}, &Sent::bytes);
      std::ranges::sort(g[id], {}, &Sent::bytes);
    }
    EXPECT_TRUE(g[id] == list) << who << " stream " << id;
  }
}

// Exactly one side connects: usrsctp listens when `we_connect` is true and otherwise starts the
// association itself.
void exchange(bool we_connect, WirePlan wire) {
  UsrsctpPeer theirs(we_connect, Instant::from_nanos(1'000'000'000));
  auto config = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
  config->local_port = config->remote_port = theirs.port();
  SctpSide ours(5, config);
  SidePeer a(ours);
  Simulation sim(a, theirs, std::move(wire));
  if (we_connect) {
    ours.connect(sim.now);
  } else {
    theirs.connect();
  }
  ASSERT_TRUE(sim.run_for(seconds(10), [&] { return ours.state() == AssociationState::Established && theirs.up(); }));
  auto& assoc = *ours.association;
  for (uint16_t id = 0; id < 4; ++id) {
    ASSERT_TRUE(assoc.open_local_stream(id).has_value());
    // Odd ids are unordered here, in the messages usrsctp sends and in expect_same(); all three
    // must agree.
    ASSERT_TRUE(assoc.stream_set_reliability(id, id % 2 == 1, ReliabilityType::Reliable, 0).has_value());
  }
  const auto ours_out = plan(1, 24, 65536), theirs_out = plan(2, 24, 262144);
  for (const auto& m : ours_out) {
    // Identifier 57 marks an empty message. Our stack is given no bytes for it, while usrsctp is
    // handed the zero byte itself.
    auto bytes = m.ppid == 57 ? std::vector<uint8_t>{} : m.bytes;
    ASSERT_TRUE(assoc.stream_write(m.stream, bytes, static_cast<PayloadProtocolIdentifier>(m.ppid)));
  }
  for (const auto& m : theirs_out) theirs.send({m.stream, m.ppid, m.stream % 2 == 1, m.bytes});

  std::vector<Sent> at_ours;
  // The condition also does the reading, draining our streams each time it is evaluated.
  const bool done = sim.run_for(seconds(300), [&] {
    for (auto& [id, stream] : assoc.streams) {
      while (auto m = assoc.read_message(id)) {
        std::vector<uint8_t> bytes(m->length());
        EXPECT_TRUE(m->read(bytes).has_value());
        at_ours.push_back({id, static_cast<uint32_t>(m->ppid), std::move(bytes)});
      }
    }
    // Using >= lets a duplicate end the wait and then fail the count in expect_same(). The empty
    // queues are needed for the buffered amounts checked last.
    return at_ours.size() >= theirs_out.size() && theirs.received().size() >= ours_out.size() &&
           assoc.inflight_queue.empty() && assoc.pending_queue.empty();
  });
  EXPECT_TRUE(done) << "ours got " << at_ours.size() << ", usrsctp got " << theirs.received().size() << ", our state "
                    << to_string(ours.state()) << ", usrsctp lost " << theirs.lost() << ", all sent " << theirs.all_sent();
  std::vector<Sent> at_theirs;
  for (const auto& m : theirs.received()) at_theirs.push_back({m.stream, m.ppid, m.bytes});
  expect_same(theirs_out, at_ours, "ours");
  expect_same(ours_out, at_theirs, "usrsctp");
  for (uint16_t id = 0; id < 4; ++id) EXPECT_EQ(*assoc.stream_buffered_amount(id), 0u);
}

TEST(UsrsctpData, MessagesBothWaysOverACleanWire) {
  exchange(true, WirePlan{});
  exchange(false, WirePlan{});
}

TEST(UsrsctpData, MessagesBothWaysSurviveReordering) {
  for (bool we_connect : {true, false}) {
    WirePlan wire;
    wire.seed = we_connect ? 5 : 6;
    wire.min_delay = milliseconds(5);
    wire.max_delay = milliseconds(30);
    exchange(we_connect, std::move(wire));
  }
}

// Seeds 2, 3, 5 and 16 once stalled here while usrsctp's time of day ran
// on the wall clock (see usrsctp_peer.cpp): it never retransmitted a lost
// chunk and gave the association up.
TEST(UsrsctpData, MessagesBothWaysSurviveLossAndReordering) {
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    WirePlan wire;
    wire.seed = seed;
    wire.drop = 0.05;
    wire.min_delay = milliseconds(5);
    wire.max_delay = milliseconds(30);
    // Odd seeds have us connect and even seeds usrsctp, eight runs each.
    exchange(seed % 2 == 1, std::move(wire));
  }
}

}  // namespace
}  // namespace telvo::sctp::testing
