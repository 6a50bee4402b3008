// Two of our stacks over the in-memory wire: the handshake under loss,
// repetition and reordering, and graceful shutdown from either side.
#include <gtest/gtest.h>

#include "tests/engine/sctp/harness.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The adapters and the simulation hold references into this object, so it is built in place for
// each run and must not be copied or moved.
struct Pair {
  explicit Pair(WirePlan plan = {})
      : client(11, TransportConfig::make(262144)), server(22, TransportConfig::make(262144)), a(client), b(server),
        sim(a, b, std::move(plan)) {}
  bool both_established() const {
    return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
  }
  // The log is written before any fault, so a dropped datagram is listed and one the wire
  // duplicates is listed once. Chunks bundled behind the first do not show.
  std::vector<uint8_t> sent_types(End from) const {
    std::vector<uint8_t> out;
    for (const auto& d : sim.wire.log())
      if (d.from == from) out.push_back(first_chunk_type(d.bytes));
    return out;
  }
  // The order of these three lines matters: members are initialised in declaration order, and the
  // adapters take references to the sides, the simulation to the adapters.
  SctpSide client, server;
  SidePeer a, b;
  Simulation sim;
};

TEST(Handshake, CompletesOverACleanWire) {
  Pair p;
  p.client.connect(p.sim.now);
  // With 10 ms each way the four datagrams arrive at 10, 20, 30 and 40 ms, and the run stops at
  // the last, when the client becomes established.
  ASSERT_TRUE(p.sim.run_for(seconds(1), [&] { return p.both_established(); }));
  EXPECT_EQ(p.sent_types(End::A), (std::vector<uint8_t>{1, 10}));  // INIT, COOKIE-ECHO
  p.sim.run_for(milliseconds(50));
  EXPECT_EQ(p.sent_types(End::B), (std::vector<uint8_t>{2, 11}));  // INIT-ACK, COOKIE-ACK
  EXPECT_EQ(p.client.association->remote_aid, p.server.association->local_aid);
  EXPECT_EQ(p.server.association->remote_aid, p.client.association->local_aid);
  EXPECT_EQ(p.client.association->side, Side::Client);
  EXPECT_EQ(p.server.association->side, Side::Server);
  // The peer's initial TSN minus one, and its window, are taken from INIT / INIT-ACK.
  EXPECT_EQ(p.server.association->peer_cumulative_tsn + 1, p.client.association->next_tsn);
  EXPECT_EQ(p.client.association->rwnd, 1048576u);
  EXPECT_TRUE(p.client.association->peer_supports_forward_tsn);
  for (SctpSide* s : {&p.client, &p.server}) {
    EXPECT_EQ(s->events, std::vector<AssociationEvent>{AssociationEvent::connected()});
    // No timer may outlive the handshake, and neither the INIT nor the cookie is still held for a
    // resend.
    EXPECT_EQ(s->poll_timeout(), std::nullopt);
    EXPECT_FALSE(s->association->pending_init || s->association->cookie_to_echo);
  }
}

TEST(Handshake, LostInitIsResentOnTheBackOffSchedule) {
  WirePlan plan;
  int inits_dropped = 0;
  // The counter moves for INITs alone, since && stops at the first false. The first three are
  // dropped at counts 0, 1 and 2, and the fourth passes. The lambda refers to the local counter,
  // which must therefore outlive the pair.
  plan.drop_if = [&](const Datagram& d) { return first_chunk_type(d.bytes) == 1 && inits_dropped++ < 3; };
  Pair p(plan);
  const Instant start = p.sim.now;
  p.client.connect(start);
  std::vector<Instant> sent_at;
  // Step from deadline to deadline and note when each INIT leaves.
  for (int i = 0; i < 4; ++i) {
    // Runs the client's timers and then sends what is queued. Setting the clock by hand below
    // skips no delivery, because the first three INITs were dropped and the wire is empty.
    p.sim.flush();
    sent_at.push_back(p.sim.now);
    ASSERT_TRUE(p.client.poll_timeout());
    // After the fourth INIT the clock stays put: that one is in flight and is delivered by the run
    // below.
    if (i < 3) p.sim.now = *p.client.poll_timeout();
  }
  // 500 ms, then doubled: 1000, 2000.
  EXPECT_EQ(sent_at[1] - start, milliseconds(500));
  EXPECT_EQ(sent_at[2] - sent_at[1], milliseconds(1000));
  EXPECT_EQ(sent_at[3] - sent_at[2], milliseconds(2000));
  EXPECT_EQ(*p.client.poll_timeout() - sent_at[3], milliseconds(4000));
  // One second is shorter than the 4 s to the next resend, so a fifth INIT cannot leave and the
  // list below is exact.
  ASSERT_TRUE(p.sim.run_for(seconds(1), [&] { return p.both_established(); }));
  EXPECT_EQ(p.sent_types(End::A), (std::vector<uint8_t>{1, 1, 1, 1, 10}));
}

TEST(Handshake, LostCookieEchoIsResent) {
  WirePlan plan;
  bool dropped = false;
  plan.drop_if = [&](const Datagram& d) {
    if (first_chunk_type(d.bytes) != 10 || dropped) return false;
    // Sets the flag and returns true in one go, so the first COOKIE-ECHO is lost and later ones
    // pass.
    return dropped = true;
  };
  Pair p(plan);
  p.client.connect(p.sim.now);
  ASSERT_TRUE(p.sim.run_for(seconds(2), [&] { return p.both_established(); }));
  EXPECT_EQ(p.sent_types(End::A), (std::vector<uint8_t>{1, 10, 10}));
  EXPECT_EQ(p.server.events.size(), 1u);
}

TEST(Handshake, LostCookieAckIsAnsweredAgainWithoutASecondConnected) {
  WirePlan plan;
  bool dropped = false;
  // The server is established by the first COOKIE-ECHO, but the client stays waiting and repeats
  // it, which makes the server answer with a second COOKIE-ACK.
  plan.drop_if = [&](const Datagram& d) {
    if (first_chunk_type(d.bytes) != 11 || dropped) return false;
    return dropped = true;
  };
  Pair p(plan);
  p.client.connect(p.sim.now);
  ASSERT_TRUE(p.sim.run_for(seconds(2), [&] { return p.both_established(); }));
  p.sim.run_for(milliseconds(100));
  EXPECT_EQ(p.sent_types(End::B), (std::vector<uint8_t>{2, 11, 11}));
  EXPECT_EQ(p.server.events, std::vector<AssociationEvent>{AssociationEvent::connected()});
  EXPECT_EQ(p.client.events, std::vector<AssociationEvent>{AssociationEvent::connected()});
}

TEST(Handshake, SurvivesASeededLossyWire) {
  // Drops, duplicates and reordering over many seeds: every run ends with
  // both sides Established and one Connected each.
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    WirePlan plan;
    // The two sides keep their fixed seeds, so this number alone tells the runs apart and a
    // failing one can be repeated by itself.
    plan.seed = seed;
    plan.drop = 0.3;
    plan.duplicate = 0.3;
    plan.min_delay = milliseconds(1);
    plan.max_delay = milliseconds(300);
    Pair p(plan);
    p.client.connect(p.sim.now);
    ASSERT_TRUE(p.sim.run_for(seconds(120), [&] { return p.both_established(); }))
        << "seed " << seed << " " << to_string(p.client.state()) << " " << to_string(p.server.state()) << " "
        << ::testing::PrintToString(p.sent_types(End::A)) << ::testing::PrintToString(p.sent_types(End::B));
    // Late copies of handshake datagrams, delayed by up to 300 ms, arrive in this time and must
    // not raise a second Connected.
    p.sim.run_for(seconds(5));
    EXPECT_EQ(p.client.events, std::vector<AssociationEvent>{AssociationEvent::connected()}) << "seed " << seed;
    EXPECT_EQ(p.server.events, std::vector<AssociationEvent>{AssociationEvent::connected()}) << "seed " << seed;
  }
}

TEST(Handshake, SnapPairSkipsTheHandshakeAndShutsDown) {
  // Builds a marshalled INIT chunk, which both sides are given directly instead of exchanging it
  // over the wire.
  auto token = [](uint32_t tag, uint32_t tsn) {
    ChunkInit init;
    init.initiate_tag = tag;
    init.advertised_receiver_window_credit = 1048576;
    init.num_outbound_streams = init.num_inbound_streams = 65535;
    init.initial_tsn = tsn;
    push_supported_extensions_param(init.params);
    return *init.marshal();
  };
  Pair p;
  const auto left = token(0xA1A1A1A1, 100), right = token(0x0B0B0B0B, 200);
  ASSERT_TRUE(p.client.connect_snap(left, right, p.sim.now));
  ASSERT_TRUE(p.server.connect_snap(right, left, p.sim.now));
  // Holds before the simulation has run at all, so no datagram was needed.
  EXPECT_TRUE(p.both_established());
  EXPECT_EQ(p.client.association->side, Side::Client);
  EXPECT_EQ(p.server.association->side, Side::Server);
  // The tags each side learnt route the other's packets: a shutdown completes.
  ASSERT_TRUE(p.client.association->shutdown());
  ASSERT_TRUE(p.sim.run_for(std::chrono::seconds(1), [&] {
    return p.client.state() == AssociationState::Closed && p.server.state() == AssociationState::Closed;
  }));
  EXPECT_EQ(p.sent_types(End::A), (std::vector<uint8_t>{7, 14}));
  EXPECT_EQ(p.sent_types(End::B), (std::vector<uint8_t>{8}));
}

TEST(Shutdown, LocalShutdownCompletesOnBothSides) {
  // Started on either side, the shutdown ends both associations with one
  // Terminated each, and the starter is routed the peer's SHUTDOWN-ACK.
  for (bool client_starts : {true, false}) {
    Pair p;
    p.client.connect(p.sim.now);
    ASSERT_TRUE(p.sim.run_for(seconds(1), [&] { return p.both_established(); }));
    SctpSide& starter = client_starts ? p.client : p.server;
    SctpSide& answerer = client_starts ? p.server : p.client;
    ASSERT_TRUE(starter.association->shutdown());
    EXPECT_EQ(starter.state(), AssociationState::ShutdownSent);
    ASSERT_TRUE(p.sim.run_for(seconds(1), [&] {
      return starter.state() == AssociationState::Closed && answerer.state() == AssociationState::Closed;
    }));
    const std::vector<AssociationEvent> ended{AssociationEvent::connected(),
                                              AssociationEvent::terminated(CloseReason::Ended)};
    EXPECT_EQ(starter.events, ended);
    EXPECT_EQ(answerer.events, ended);
    EXPECT_EQ(p.sent_types(client_starts ? End::A : End::B).back(), 14);  // SHUTDOWN-COMPLETE
    // The side object still holds its closed association; what is gone is the endpoint's entry,
    // removed when finish_input took the notification.
    EXPECT_EQ(starter.endpoint.association_count(), 0u);
    EXPECT_EQ(answerer.endpoint.association_count(), 0u);
    EXPECT_EQ(starter.poll_timeout(), std::nullopt);
  }
}

TEST(Shutdown, LostShutdownIsResentByT2) {
  WirePlan plan;
  bool dropped = false;
  plan.drop_if = [&](const Datagram& d) {
    if (first_chunk_type(d.bytes) != 7 || dropped) return false;
    return dropped = true;
  };
  Pair p(plan);
  p.client.connect(p.sim.now);
  ASSERT_TRUE(p.sim.run_for(seconds(1), [&] { return p.both_established(); }));
  ASSERT_TRUE(p.client.association->shutdown());
  ASSERT_TRUE(p.sim.run_for(seconds(2), [&] {
    return p.client.state() == AssociationState::Closed && p.server.state() == AssociationState::Closed;
  }));
  // One SHUTDOWN is the lost send and the other its resend.
  EXPECT_EQ(std::ranges::count(p.sent_types(End::A), 7), 2);
}

TEST(Shutdown, CompletesWhenTheLastShutdownCompleteIsLost) {
  // The starter closes on the SHUTDOWN-ACK; its SHUTDOWN-COMPLETE is lost.
  // Its endpoint answers the repeated SHUTDOWN-ACK for the removed
  // association, so the other side ends as well.
  WirePlan plan;
  bool dropped = false;
  plan.drop_if = [&](const Datagram& d) {
    if (first_chunk_type(d.bytes) != 14 || dropped) return false;
    return dropped = true;
  };
  Pair p(plan);
  p.client.connect(p.sim.now);
  ASSERT_TRUE(p.sim.run_for(seconds(1), [&] { return p.both_established(); }));
  ASSERT_TRUE(p.client.association->shutdown());
  // Waits for the server alone, since the client closes earlier, on the first SHUTDOWN-ACK. The
  // longer limit leaves room for the server to repeat that chunk.
  ASSERT_TRUE(p.sim.run_for(seconds(5), [&] { return p.server.state() == AssociationState::Closed; }));
  EXPECT_EQ(p.sent_types(End::B), (std::vector<uint8_t>{2, 11, 8, 8}));
  // The second 14 comes from the endpoint's own replies, which finish_input collects apart from
  // the association's output.
  EXPECT_EQ(p.sent_types(End::A), (std::vector<uint8_t>{1, 10, 7, 14, 14}));
  EXPECT_EQ(p.server.events.back(), AssociationEvent::terminated(CloseReason::Ended));
}

TEST(Shutdown, RefusedDuringTheHandshake) {
  Pair p;
  p.client.connect(p.sim.now);
  // Nothing has been flushed, so the INIT has not even left; the call is refused with an error
  // instead of waiting for the handshake.
  EXPECT_EQ(p.client.association->shutdown(), std::unexpected(SctpError(SctpError::ErrShutdownNonEstablished)));
}

}  // namespace
}  // namespace telvo::sctp::testing
