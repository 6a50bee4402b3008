// Our association against usrsctp, an independent SCTP stack, over the same
// in-memory wire: handshake both ways, heartbeats, graceful shutdown both
// ways and its ABORT.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

struct Bed {
  // End A is ours, end B is usrsctp.
  explicit Bed(bool we_connect, WirePlan plan = {})
      : theirs(we_connect, Instant::from_nanos(1'000'000'000)),
        ours(5, transport_for(theirs.port())),
        a(ours),
        sim(a, theirs, std::move(plan)) {
    if (we_connect) {
      ours.connect(sim.now);
    } else {
      theirs.connect();
    }
  }
  bool up() { return ours.state() == AssociationState::Established && theirs.up(); }
  std::string trace() const {
    std::string out;
    for (const auto& d : sim.wire.log()) out += (d.from == End::A ? " A" : " B") + std::to_string(first_chunk_type(d.bytes)) + "/" + std::to_string(d.bytes.size());
    return out;
  }
  size_t sent(End from, uint8_t type) const {
    return static_cast<size_t>(std::ranges::count_if(
        sim.wire.log(), [&](const Datagram& d) { return d.from == from && first_chunk_type(d.bytes) == type; }));
  }
  static TransportConfigPtr transport_for(uint16_t port) {
    auto config = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
    config->local_port = config->remote_port = port;
    return config;
  }
  UsrsctpPeer theirs;
  SctpSide ours;
  SidePeer a;
  Simulation sim;
};

TEST(Usrsctp, HandshakeBothWays) {
  for (bool we_connect : {true, false}) {
    Bed bed(we_connect);
    ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] { return bed.up(); })) << "we connect: " << we_connect;
    EXPECT_EQ(bed.ours.association->side, we_connect ? Side::Client : Side::Server);
    EXPECT_EQ(bed.ours.events, std::vector<AssociationEvent>{AssociationEvent::connected()});
    // usrsctp finds nothing in our INIT or INIT-ACK to report in an ERROR,
    // which would end our association.
    EXPECT_EQ(bed.sent(End::B, 9), 0u) << bed.trace();
  }
}

TEST(Usrsctp, HandshakeSurvivesLossAndReordering) {
  for (bool we_connect : {true, false}) {
    for (uint64_t seed = 1; seed <= 5; ++seed) {
      WirePlan plan;
      plan.seed = seed;
      plan.drop = 0.25;
      plan.duplicate = 0.2;
      plan.min_delay = milliseconds(1);
      plan.max_delay = milliseconds(80);
      Bed bed(we_connect, plan);
      ASSERT_TRUE(bed.sim.run_for(seconds(60), [&] { return bed.up(); }))
          << "we connect: " << we_connect << " seed " << seed << bed.trace() << to_string(bed.ours.state());
      bed.sim.run_for(seconds(2));
      EXPECT_EQ(bed.ours.state(), AssociationState::Established);
      EXPECT_FALSE(bed.theirs.lost());
    }
  }
}

TEST(Usrsctp, HeartbeatsAreAnswered) {
  Bed bed(true);
  ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] { return bed.up(); }));
  // usrsctp spaces heartbeats by its own real clock, so this test lets real
  // time pass along with the simulated one.
  for (int i = 0; i < 150; ++i) {
    bed.sim.run_for(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(10));
  }
  // A HEARTBEAT-ACK for each HEARTBEAT, but for one that may still be on
  // the wire when the loop ends.
  EXPECT_GE(bed.sent(End::A, 5), 3u) << bed.trace();
  EXPECT_LE(bed.sent(End::B, 4) - bed.sent(End::A, 5), 1u) << bed.trace();
  EXPECT_EQ(bed.ours.state(), AssociationState::Established);
  EXPECT_FALSE(bed.theirs.lost());
}

TEST(Usrsctp, TheyShutDown) {
  Bed bed(false);
  ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] { return bed.up(); }));
  bed.theirs.shutdown();
  ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] {
    return bed.ours.state() == AssociationState::Closed && bed.theirs.shutdown_complete();
  }));
  EXPECT_EQ(bed.ours.events.back(), AssociationEvent::terminated(CloseReason::Ended));
  EXPECT_EQ(bed.ours.endpoint.association_count(), 0u);
}

TEST(Usrsctp, WeShutDown) {
  for (bool we_connect : {true, false}) {
    Bed bed(we_connect);
    ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] { return bed.up(); }));
    ASSERT_TRUE(bed.ours.association->shutdown());
    ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] {
      return bed.ours.state() == AssociationState::Closed && bed.theirs.shutdown_complete();
    })) << "we connect: " << we_connect;
    EXPECT_EQ(bed.ours.events.back(), AssociationEvent::terminated(CloseReason::Ended));
    EXPECT_EQ(bed.sent(End::A, 14), 1u);  // SHUTDOWN-COMPLETE
  }
}

TEST(Usrsctp, TheirAbortEndsOurAssociation) {
  Bed bed(true);
  ASSERT_TRUE(bed.sim.run_for(seconds(5), [&] { return bed.up(); }));
  bed.theirs.abort();
  EXPECT_TRUE(bed.sim.run_for(seconds(5), [&] { return bed.ours.state() == AssociationState::Closed; }));
  EXPECT_EQ(bed.sent(End::B, 6), 1u) << bed.trace();
  EXPECT_EQ(bed.ours.events.back(), AssociationEvent::terminated(CloseReason::Ended));
}

}  // namespace
}  // namespace telvo::sctp::testing

namespace telvo::sctp::testing {
namespace {

// Their first SHUTDOWN-COMPLETE is lost: they have already forgotten the
// association and answer our repeated SHUTDOWN-ACK with a SHUTDOWN-COMPLETE
// that carries their own tag and the T bit, which must still end ours.
TEST(Usrsctp, TheirShutdownCompletesWhenTheirCompleteIsLost) {
  for (bool we_connect : {true, false}) {
    WirePlan plan;
    bool dropped = false;
    plan.drop_if = [&](const Datagram& d) {
      if (d.from != End::B || first_chunk_type(d.bytes) != 14 || dropped) return false;
      return dropped = true;
    };
    Bed bed(we_connect, plan);
    ASSERT_TRUE(bed.sim.run_for(std::chrono::seconds(5), [&] { return bed.up(); }));
    bed.theirs.shutdown();
    EXPECT_TRUE(bed.sim.run_for(std::chrono::seconds(10), [&] { return bed.ours.state() == AssociationState::Closed; }))
        << "we connect: " << we_connect << bed.trace();
    EXPECT_EQ(bed.ours.events.back(), AssociationEvent::terminated(CloseReason::Ended));
  }
}

// Our SHUTDOWN-COMPLETE is lost after we removed the association: our
// endpoint answers their repeated SHUTDOWN-ACK, which ends theirs.
TEST(Usrsctp, OurShutdownCompletesWhenOurCompleteIsLost) {
  WirePlan plan;
  bool dropped = false;
  plan.drop_if = [&](const Datagram& d) {
    if (d.from != End::A || first_chunk_type(d.bytes) != 14 || dropped) return false;
    return dropped = true;
  };
  Bed bed(true, plan);
  ASSERT_TRUE(bed.sim.run_for(std::chrono::seconds(5), [&] { return bed.up(); }));
  ASSERT_TRUE(bed.ours.association->shutdown());
  EXPECT_TRUE(bed.sim.run_for(std::chrono::seconds(10), [&] { return bed.theirs.shutdown_complete(); }))
      << bed.trace();
  EXPECT_FALSE(bed.theirs.lost());
}

}  // namespace
}  // namespace telvo::sctp::testing
