// Stream reset against usrsctp, the way data channels close: either side
// resets a stream, the other answers with its own reset, and the id then
// carries new messages from SSN 0 in both directions.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/sctp/test_chunks.h"
#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::seconds;

struct Bed {
  explicit Bed(bool we_connect, WirePlan wire = {})
      : theirs(we_connect, Instant::from_nanos(1'000'000'000)), ours(9, config()), a(ours), sim(a, theirs, std::move(wire)) {
    if (we_connect) {
      ours.connect(sim.now);
    } else {
      theirs.connect();
    }
    EXPECT_TRUE(sim.run_for(seconds(10), [&] { return ours.state() == AssociationState::Established && theirs.up(); }));
  }
  TransportConfigPtr config() {
    auto c = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
    c->local_port = c->remote_port = theirs.port();
    return c;
  }
  Association& assoc() { return *ours.association; }
  bool has_stream_event(StreamEventKind kind, uint16_t id) const {
    return std::ranges::any_of(ours.events, [&](const AssociationEvent& e) { return e.is_stream(kind) && e.stream.stream_id == id; });
  }
  bool usrsctp_saw(bool incoming, uint16_t id) const {
    return std::ranges::any_of(theirs.resets(), [&](const UsrsctpReset& r) {
      return r.incoming == incoming && !r.failed && std::ranges::find(r.streams, id) != r.streams.end();
    });
  }
  // Reads every message waiting on our side of `id`.
  void read_all(uint16_t id) {
    while (auto m = assoc().read_message(id)) {
      std::vector<uint8_t> bytes(m->length());
      EXPECT_TRUE(m->read(bytes).has_value());
      got.push_back({id, static_cast<uint32_t>(m->ppid), false, std::move(bytes)});
    }
  }
  // One message each way on `id`; true when both arrived.
  bool exchange_on(uint16_t id, uint8_t tag) {
    const std::vector<uint8_t> ours_msg(300, tag), theirs_msg(200, static_cast<uint8_t>(tag + 1));
    EXPECT_TRUE(assoc().stream_write(id, ours_msg, PayloadProtocolIdentifier::Binary).has_value());
    theirs.send({id, 53, false, theirs_msg});
    const size_t before = theirs.received().size();
    got.clear();
    const bool done = sim.run_for(seconds(60), [&] {
      read_all(id);
      return !got.empty() && theirs.received().size() > before;
    });
    if (!done) return false;
    EXPECT_EQ(got.back().bytes, theirs_msg);
    EXPECT_EQ(theirs.received().back().bytes, ours_msg);
    EXPECT_EQ(theirs.received().back().stream, id);
    return true;
  }

  UsrsctpPeer theirs;
  SctpSide ours;
  SidePeer a;
  Simulation sim;
  std::vector<UsrsctpMessage> got;
};

// Our close, usrsctp's answering close, then the id reused.
void our_close_then_reuse(Bed& bed) {
  ASSERT_TRUE(bed.assoc().open_local_stream(1).has_value());
  ASSERT_TRUE(bed.exchange_on(1, 10));
  ASSERT_TRUE(bed.assoc().close_stream(1).has_value());
  // usrsctp sees its incoming stream reset and, as a browser does, resets
  // its outgoing side in turn.
  ASSERT_TRUE(bed.sim.run_for(seconds(60), [&] { return bed.usrsctp_saw(true, 1); }));
  ASSERT_TRUE(bed.theirs.reset_streams({1}));
  ASSERT_TRUE(bed.sim.run_for(seconds(60), [&] { return bed.has_stream_event(StreamEventKind::ResetDone, 1); }));
  EXPECT_TRUE(bed.has_stream_event(StreamEventKind::Removed, 1));
  EXPECT_FALSE(bed.assoc().is_stream_reset_pending(1));
  EXPECT_FALSE(bed.assoc().streams.contains(1));
  // Reused: both directions start again at SSN 0, which usrsctp checks.
  ASSERT_TRUE(bed.assoc().open_local_stream(1).has_value());
  ASSERT_TRUE(bed.exchange_on(1, 20));
  ASSERT_TRUE(bed.exchange_on(1, 30));
  EXPECT_EQ(bed.assoc().state, AssociationState::Established);
  EXPECT_FALSE(bed.theirs.lost());
}

TEST(UsrsctpReset, OurCloseCompletesAndTheIdCarriesNewMessages) {
  for (bool we_connect : {true, false}) {
    SCOPED_TRACE(we_connect);
    Bed bed(we_connect);
    our_close_then_reuse(bed);
  }
}

// Lost requests and answers come again on the Reconfig timer, on both stacks.
TEST(UsrsctpReset, OurCloseCompletesOverALossyWire) {
  size_t reconfigs = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    WirePlan wire;
    wire.seed = seed;
    wire.drop = 0.2;
    Bed bed(seed % 2 == 1, std::move(wire));
    our_close_then_reuse(bed);
    for (const auto& d : bed.sim.wire.log()) reconfigs += d.from == End::A && first_chunk_type(d.bytes) == 130;
  }
  // Without loss each run sends three: our request, our answering request
  // and our answer to usrsctp's. More shows the resends were needed.
  EXPECT_GT(reconfigs, 3u * 8);
}

TEST(UsrsctpReset, TheirCloseIsAnsweredAndTheIdCarriesNewMessages) {
  for (bool we_connect : {true, false}) {
    SCOPED_TRACE(we_connect);
    Bed bed(we_connect);
    ASSERT_TRUE(bed.assoc().open_local_stream(2).has_value());
    ASSERT_TRUE(bed.assoc().open_local_stream(3).has_value());
    ASSERT_TRUE(bed.exchange_on(2, 40));
    ASSERT_TRUE(bed.theirs.reset_streams({2}));
    // We close both directions ourselves: usrsctp sees its incoming side
    // reset too, and we see the outcome.
    ASSERT_TRUE(bed.sim.run_for(seconds(10), [&] {
      return bed.has_stream_event(StreamEventKind::ResetDone, 2) && bed.usrsctp_saw(true, 2);
    }));
    EXPECT_TRUE(bed.has_stream_event(StreamEventKind::Removed, 2));
    EXPECT_FALSE(bed.assoc().is_stream_reset_pending(2));
    // usrsctp reopens the id by sending on it; we answer on the same id.
    bed.ours.events.clear();
    bed.got.clear();
    bed.theirs.send({2, 53, false, std::vector<uint8_t>(50, 1)});
    ASSERT_TRUE(bed.sim.run_for(seconds(10), [&] {
      bed.read_all(2);
      return !bed.got.empty();
    }));
    EXPECT_TRUE(bed.has_stream_event(StreamEventKind::Accepted, 2));
    ASSERT_TRUE(bed.exchange_on(2, 50));
    // The untouched stream still works.
    ASSERT_TRUE(bed.exchange_on(3, 60));
    EXPECT_EQ(bed.assoc().state, AssociationState::Established);
  }
}

// The chunk types of one datagram, in order.
std::vector<ChunkType> chunk_types_of(const std::vector<uint8_t>& datagram) {
  std::vector<ChunkType> types;
  if (auto chunks = read_chunks(datagram)) {
    for (const auto& c : *chunks) types.push_back(c->type());
  }
  return types;
}

// The carrier's close, without waiting on the peer: every stream's reset
// leaves, then at once the ABORT ("User Initiated Abort"); a reset that
// could not leave yet goes ahead of the ABORT in its packet. usrsctp takes
// the resets, and the ABORT ends its association within a second. When
// usrsctp had closed a stream first, its reset is answered before the close.
TEST(UsrsctpReset, ResetsThenAbortEndBothSidesWithinASecond) {
  for (bool they_close_first : {false, true}) {
    for (bool we_connect : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "they close first: " << they_close_first << ", we connect: " << we_connect);
      Bed bed(we_connect);
      const std::vector<uint16_t> lanes{0, 1, 2, 3, 4};
      for (uint16_t id : lanes) ASSERT_TRUE(bed.assoc().open_local_stream(id).has_value());
      ASSERT_TRUE(bed.exchange_on(2, 50));
      if (they_close_first) {
        ASSERT_TRUE(bed.theirs.reset_streams({2}));
        ASSERT_TRUE(bed.sim.run_for(seconds(1), [&] { return bed.has_stream_event(StreamEventKind::Removed, 2); }));
      }
      const Instant start = bed.sim.now;
      for (uint16_t id : lanes) (void)bed.assoc().close_stream(id);
      bed.sim.flush();
      bed.assoc().abort_user_initiated();
      bed.sim.flush();
      EXPECT_EQ(bed.assoc().state, AssociationState::Closed);
      ASSERT_TRUE(bed.sim.run_for(seconds(1), [&] { return bed.theirs.lost(); }));
      EXPECT_LE(bed.sim.now - start, seconds(1));
      // Their reset was answered: usrsctp saw its outgoing side reset.
      if (they_close_first) {
        EXPECT_TRUE(bed.usrsctp_saw(false, 2));
      }
      // And ours of every stream, those that waited included (behind the
      // answer to their reset, or behind stream 2's last message still
      // awaiting its SACK): they go with the ABORT, which usrsctp reads last.
      for (uint16_t id : lanes) EXPECT_TRUE(bed.usrsctp_saw(true, id)) << id;
      // One ABORT, the last thing we sent.
      size_t aborts = 0;
      std::vector<ChunkType> last_ours;
      for (const auto& d : bed.sim.wire.log()) {
        if (d.from != End::A) continue;
        last_ours = chunk_types_of(d.bytes);
        aborts += std::ranges::count(last_ours, ChunkType::Abort);
      }
      EXPECT_EQ(aborts, 1u);
      ASSERT_FALSE(last_ours.empty());
      EXPECT_EQ(last_ours.back(), ChunkType::Abort);
    }
  }
}

}  // namespace
}  // namespace telvo::sctp::testing
