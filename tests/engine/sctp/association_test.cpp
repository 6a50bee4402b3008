// The association record and its packet intake, fed hand-made packets.
#include <gtest/gtest.h>

#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "tests/engine/sctp/association_fixture.h"

namespace telvo::sctp::testing {
namespace {

// A fresh association in either role must derive its window, ack points and timers from the config
// alone. The cwnd cases sit on both sides of each crossover of the formula: payload 1066 gives mtu
// 1094 and 4 * 1094 = 4376, while 1067 reaches 4380. Payload 2162 still gives 4380, and 2163 gives
// 2 * 2191 = 4382.
TEST(AssociationRecord, InitialValues) {
  struct Case {
    uint32_t payload, cwnd;
  };
  // min(4 * mtu, max(2 * mtu, 4380)) with mtu = payload + 28.
  for (auto [payload, cwnd] : {Case{1000, 4112}, Case{1066, 4376}, Case{1067, 4380}, Case{2162, 4380}, Case{2163, 4382}})
    EXPECT_EQ(make_association(Side::Client, TransportConfig::make(0), payload).cwnd, cwnd) << payload;
  // With an initial TSN of 1 the two ack points start one below it, at 0, since nothing has been
  // sent yet. The reconfig number and the RTT floor start at the TSN itself. The mtu is 1062 + 28
  // = 1090.
  Association a = make_association(Side::Client, TransportConfig::make(262144), 1062, 1);
  EXPECT_EQ(a.cumulative_tsn_ack_point, 0u);
  EXPECT_EQ(a.advanced_peer_ack_point, 0u);
  EXPECT_EQ(a.next_reconfig_rsn, 1u);
  EXPECT_EQ(a.rtt_tsn_floor, 1u);
  EXPECT_EQ(a.mtu, 1090u);
  EXPECT_EQ(a.state, AssociationState::Closed);
  EXPECT_EQ(a.poll_timeout(), std::nullopt);
  EXPECT_EQ(a.poll_event(), std::nullopt);
}

// The error is set before the event is queued, yet it comes out second: poll_event drains the
// events first. The third poll shows that the error is consumed when given.
TEST(AssociationRecord, PendingErrorIsGivenOnceAfterTheEvents) {
  Association a = make_association(Side::Client);
  a.pending_error = SctpError(SctpError::ErrHandshakeInitAck);
  a.events.push_back(AssociationEvent::connected());
  EXPECT_EQ(a.poll_event(), AssociationEvent::connected());
  EXPECT_EQ(a.poll_event(), AssociationEvent::failed(SctpError::ErrHandshakeInitAck));
  EXPECT_EQ(a.poll_event(), std::nullopt);
}

// A limit of 0 means no limit and becomes the largest 32-bit value in both fields. A small message
// limit does not shrink the receive buffer with it: 100000 still leaves 1048576 bytes.
TEST(TransportConfigTest, Limits) {
  auto unlimited = TransportConfig::make(0);
  EXPECT_EQ(unlimited->max_inbound_message_size, 4294967295u);
  EXPECT_EQ(unlimited->receive_buffer_size, 4294967295u);
  auto small = TransportConfig::make(100000);
  EXPECT_EQ(small->max_inbound_message_size, 100000u);
  EXPECT_EQ(small->receive_buffer_size, 1048576u);
}

// Packets that break a packet rule or fail to decode change nothing and
// get no answer, on a fresh server and on a client in CookieWait.
TEST(PacketIntake, RuleBreakingPacketsAreDroppedWhole) {
  struct Case {
    const char* name;
    Packet packet;
  };
  // Each packet breaks one rule and is otherwise acceptable, so a drop can only come from the rule
  // it names. This one has the zero tag an INIT needs and fails only through the DATA chunk beside
  // it.
  auto bundled = packet_of(0, peer_init(), sample_data({1}));
  auto tagged = packet_of(5, peer_init());
  auto source_zero = packet_of(kLocalAid, heartbeat(shared_hex("01")));
  source_zero.source_port = 0;
  auto destination_zero = packet_of(kLocalAid, heartbeat(shared_hex("01")));
  destination_zero.destination_port = 0;
  ChunkHeartbeatAck heartbeat_ack;
  heartbeat_ack.params.emplace_back(ParamHeartbeatInfo(shared_hex("01")));
  // The heartbeat comes first and would be answered on its own. An empty queue afterwards shows
  // that the whole packet must decode before its first chunk is acted on.
  auto undecodable = packet_of(kLocalAid, heartbeat(shared_hex("01")), heartbeat_ack);
  Case cases[] = {{"INIT bundled with DATA", std::move(bundled)},
                  {"INIT with a non-zero tag", std::move(tagged)},
                  {"source port 0", std::move(source_zero)},
                  {"destination port 0", std::move(destination_zero)},
                  {"HEARTBEAT-ACK, which is never decoded", std::move(undecodable)}};
  for (const auto& c : cases) {
    for (Side side : {Side::Server, Side::Client}) {
      Association a = make_association(side);
      if (side == Side::Client) a.start_handshake(kStart);
      // The client's own INIT is queued by start_handshake. It has to go before the packet is fed,
      // or the check for an empty queue would fail without any answer having been made.
      a.control_packets.clear();
      const auto state = a.state;
      feed(a, c.packet);
      EXPECT_EQ(a.state, state) << c.name;
      EXPECT_EQ(a.remote_aid, 0u) << c.name;
      EXPECT_TRUE(a.control_packets.empty()) << c.name;
      EXPECT_TRUE(a.events.empty()) << c.name;
    }
  }
}

// Both INITs are taken in before anything is gathered, so the two replies can be compared side by
// side. A server answers without leaving Closed and without arming a timer; it only remembers the
// peer's tag until a COOKIE-ECHO arrives.
TEST(PacketIntake, RepeatedInitGetsTheSameCookieAndTag) {
  Association a = make_association(Side::Server);
  feed(a, packet_of(0, peer_init()));
  feed(a, packet_of(0, peer_init()));
  auto chunks = queued_chunks(a);
  ASSERT_EQ(chunks.size(), 2u);
  const auto* first = chunks[0]->as_any<ChunkInit>();
  const auto* second = chunks[1]->as_any<ChunkInit>();
  // INIT and INIT-ACK share one chunk type, so the cast alone does not tell them apart; is_ack
  // does.
  ASSERT_TRUE(first && second && first->is_ack);
  EXPECT_EQ(first->debug_string(), second->debug_string());
  EXPECT_EQ(first->initiate_tag, kLocalAid);
  EXPECT_EQ(first->initial_tsn, 1000u);
  // Streams are lowered to what the peer offers.
  EXPECT_EQ(first->num_outbound_streams, 1024u);
  EXPECT_EQ(a.state, AssociationState::Closed);
  EXPECT_EQ(a.remote_aid, kPeerAid);
  EXPECT_EQ(a.poll_timeout(), std::nullopt);
}

TEST(PacketIntake, InvalidInitOrInitAckClosesOnlyAStartedAssociation) {
  struct Case {
    const char* name;
    // A plain function pointer is enough here because the lambdas capture nothing. Each one spoils
    // a single field of an otherwise valid chunk.
    void (*spoil)(ChunkInit&);
  };
  const Case cases[] = {{"zero initiate tag", [](ChunkInit& i) { i.initiate_tag = 0; }},
                        {"zero inbound streams", [](ChunkInit& i) { i.num_inbound_streams = 0; }},
                        {"zero outbound streams", [](ChunkInit& i) { i.num_outbound_streams = 0; }},
                        {"a_rwnd 1499", [](ChunkInit& i) { i.advertised_receiver_window_credit = 1499; }}};
  for (const auto& c : cases) {
    Association server = make_association(Side::Server);
    ChunkInit init = peer_init();
    c.spoil(init);
    feed(server, packet_of(0, init));
    // Closed is also the state the server began in, so the state alone proves little. The empty
    // queues show that the bad INIT caused neither a reply nor an event.
    EXPECT_EQ(server.state, AssociationState::Closed) << c.name;
    EXPECT_TRUE(server.control_packets.empty() && server.events.empty()) << c.name;

    Association client = make_association(Side::Client);
    client.start_handshake(kStart);
    // The cookie is included so that the spoiled field is the only fault. An INIT-ACK without a
    // cookie closes the client as well and would hide a field check that never ran.
    ChunkInit ack = peer_init_ack(shared_hex("AB CD"));
    c.spoil(ack);
    feed(client, packet_of(kLocalAid, ack));
    EXPECT_EQ(client.state, AssociationState::Closed) << c.name;
    EXPECT_EQ(client.poll_event(), AssociationEvent::terminated(CloseReason::Ended)) << c.name;
  }
}

TEST(PacketIntake, InitAckIsCheckedBeforeItIsApplied) {
  Association client = make_association(Side::Client);
  client.start_handshake(kStart);
  client.control_packets.clear();
  auto wrong_ports = packet_of(kLocalAid, peer_init_ack(shared_hex("AB")));
  // Tag and cookie are right; only the source port differs from the 5000 the association talks to.
  wrong_ports.source_port = 5001;
  feed(client, wrong_ports);
  EXPECT_EQ(client.state, AssociationState::CookieWait);
  // The peer's tag and window are still unset and T1Init still runs, so nothing was copied before
  // the check failed. The client goes on waiting for a proper INIT-ACK.
  EXPECT_EQ(client.remote_aid, 0u);
  EXPECT_EQ(client.rwnd, 0u);
  EXPECT_TRUE(client.timer(TimerKind::T1Init).deadline.has_value());

  // No State Cookie: the association closes.
  feed(client, packet_of(kLocalAid, peer_init(true)));
  EXPECT_EQ(client.state, AssociationState::Closed);
}

TEST(PacketIntake, ClientHandshakeSteps) {
  Association client = make_association(Side::Client);
  client.start_handshake(kStart);
  // Gathering empties the queue, so the later call returns only the COOKIE-ECHO and not this INIT
  // again.
  auto init = queued_chunks(client);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0]->as_any<ChunkInit>()->initiate_tag, kLocalAid);
  feed(client, packet_of(kLocalAid, peer_init_ack(shared_hex("C0 0C 1E"))));
  EXPECT_EQ(client.state, AssociationState::CookieEchoed);
  // The saved INIT and its timer are dropped together once the INIT-ACK is accepted, and T1Cookie
  // takes over. Its deadline counts from kStart because feed uses that time by default.
  EXPECT_FALSE(client.pending_init.has_value());
  EXPECT_FALSE(client.timer(TimerKind::T1Init).deadline.has_value());
  EXPECT_EQ(client.timer(TimerKind::T1Cookie).deadline, kStart + std::chrono::milliseconds(500));
  auto echo = queued_chunks(client);
  ASSERT_EQ(echo.size(), 1u);
  EXPECT_EQ(echo[0]->as_any<ChunkCookieEcho>()->cookie, shared_hex("C0 0C 1E"));
  // A second INIT-ACK after the first is ignored.
  feed(client, packet_of(kLocalAid, peer_init_ack(shared_hex("FF"))));
  EXPECT_TRUE(client.control_packets.empty());
  feed(client, packet_of(kLocalAid, ChunkCookieAck()));
  EXPECT_EQ(client.state, AssociationState::Established);
  EXPECT_TRUE(client.handshake_completed);
  EXPECT_EQ(client.poll_timeout(), std::nullopt);
  EXPECT_EQ(client.poll_event(), AssociationEvent::connected());
}

TEST(PacketIntake, CookieEchoMustMatchExactly) {
  Association a = make_association(Side::Server);
  feed(a, packet_of(0, peer_init()));
  // Removes the INIT-ACK, so that whatever is queued from here on answers a COOKIE-ECHO.
  a.control_packets.clear();
  ASSERT_EQ(a.issued_cookie->size(), 32u);
  std::vector<uint8_t> cookie, one_byte_off, shorter;
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t b = (*a.issued_cookie)[i];
    cookie.push_back(b);
    // Flipping the lowest bit of the last byte catches a comparison that stops early. The 31-byte
    // prefix catches one that compares only as many bytes as it was given.
    one_byte_off.push_back(i == 31 ? b ^ 1 : b);
    if (i < 31) shorter.push_back(b);
  }
  for (const auto& wrong : {one_byte_off, shorter}) {
    feed(a, packet_of(kLocalAid, cookie_echo(SharedBytes(wrong))));
    EXPECT_EQ(a.state, AssociationState::Closed);
    EXPECT_TRUE(a.control_packets.empty());
  }
  feed(a, packet_of(kLocalAid, cookie_echo(SharedBytes(cookie))));
  EXPECT_EQ(a.state, AssociationState::Established);
  // The same cookie again gets a second COOKIE-ACK, which helps a peer that lost the first, but it
  // must not report the connection twice.
  feed(a, packet_of(kLocalAid, cookie_echo(SharedBytes(cookie))));
  EXPECT_EQ(queued_types(a), (std::vector<ChunkType>{ChunkType::CookieAck, ChunkType::CookieAck}));
  EXPECT_EQ(a.poll_event(), AssociationEvent::connected());
  EXPECT_EQ(a.poll_event(), std::nullopt);
}

TEST(PacketIntake, InitAfterTheHandshake) {
  // The fixture used peer_init() for its handshake, so feeding it again is an exact repeat. The
  // INIT further down differs from it only in its tag.
  Association a = established_server();
  // A late copy of the peer's own INIT is stale and ignored.
  feed(a, packet_of(0, peer_init()));
  EXPECT_EQ(a.state, AssociationState::Established);
  EXPECT_TRUE(a.control_packets.empty());
  // An INIT-ACK is ignored as well.
  feed(a, packet_of(kLocalAid, peer_init_ack(shared_hex("01"))));
  EXPECT_EQ(a.state, AssociationState::Established);
  // Any other INIT in Established is a protocol failure.
  feed(a, packet_of(0, peer_init(false, 0x33333333)));
  EXPECT_EQ(a.state, AssociationState::Closed);
  EXPECT_EQ(a.poll_event(), AssociationEvent::terminated(CloseReason::Ended));
}

// ABORT and ERROR end the association, and nothing after them in the same
// packet is acted on.
TEST(PacketIntake, AbortAndErrorTable) {
  struct Case {
    const char* name;
    Packet packet;
  };
  auto abort_with = [](std::vector<uint16_t> codes) {
    ChunkAbort abort;
    for (uint16_t code : codes) abort.error_causes.push_back({ErrorCauseCode{code}, {}});
    return abort;
  };
  ChunkError error;
  error.error_causes.push_back({ErrorCauseCode{1}, shared_hex("00 05 00 00")});
  // An established association answers a heartbeat, so the one placed behind each ABORT or ERROR
  // would leave a HEARTBEAT-ACK in the queue if intake carried on after closing.
  Case cases[] = {
      {"ABORT with causes 1 and 12", packet_of(kLocalAid, abort_with({1, 12}), heartbeat(shared_hex("01")))},
      {"ABORT with cause 1", packet_of(kLocalAid, abort_with({1}), heartbeat(shared_hex("01")))},
      {"ABORT without cause", packet_of(kLocalAid, abort_with({}), heartbeat(shared_hex("01")))},
      {"ERROR", packet_of(kLocalAid, error, heartbeat(shared_hex("01")))},
  };
  for (const auto& c : cases) {
    Association a = established_server();
    feed(a, c.packet);
    EXPECT_EQ(a.state, AssociationState::Closed) << c.name;
    EXPECT_TRUE(a.control_packets.empty()) << c.name;
    // The close reason is the same whichever causes the peer lists, even with none at all.
    EXPECT_EQ(a.poll_event(), AssociationEvent::terminated(CloseReason::Ended)) << c.name;
    EXPECT_EQ(a.poll_event(), std::nullopt) << c.name;
    EXPECT_EQ(a.endpoint_notifications.size(), 1u) << c.name;
  }
  // An ABORT before the handshake ends a client in CookieWait too.
  Association client = make_association(Side::Client);
  client.start_handshake(kStart);
  feed(client, packet_of(kLocalAid, abort_with({12})));
  EXPECT_EQ(client.state, AssociationState::Closed);
  EXPECT_EQ(client.poll_timeout(), std::nullopt);
}

// Our own abort: one ABORT with cause 12 to a peer we can name, and
// nothing to one we cannot (a client in CookieWait) or once Closed.
TEST(PacketIntake, UserInitiatedAbortQueuesOneAbortOnlyForANamedPeer) {
  Association a = established_server();
  a.abort_user_initiated();
  EXPECT_EQ(a.state, AssociationState::Closed);
  ASSERT_EQ(a.control_packets.size(), 1u);
  // The ABORT must carry the peer's tag, not our own. That is why a client in CookieWait, whose
  // remote_aid is still 0, sends none.
  EXPECT_EQ(a.control_packets.front().verification_tag, a.remote_aid);
  const auto* abort = a.control_packets.front().chunks.front()->as_any<ChunkAbort>();
  ASSERT_NE(abort, nullptr);
  ASSERT_EQ(abort->error_causes.size(), 1u);
  EXPECT_EQ(abort->error_causes[0].code.value, ErrorCauseCode::kUserInitiatedAbort);
  EXPECT_EQ(a.poll_event(), AssociationEvent::terminated(CloseReason::Ended));
  a.control_packets.clear();
  a.abort_user_initiated();
  EXPECT_TRUE(a.control_packets.empty());

  Association client = make_association(Side::Client);
  client.start_handshake(kStart);
  // Drops the client's own INIT, so an empty queue below means that no ABORT was added.
  client.control_packets.clear();
  client.abort_user_initiated();
  EXPECT_EQ(client.state, AssociationState::Closed);
  EXPECT_TRUE(client.control_packets.empty());
}

TEST(PacketIntake, HeartbeatIsEchoedInEveryState) {
  // Before the handshake (a fresh server) and after it, with the same bytes.
  Association fresh = make_association(Side::Server);
  Association established = established_server();
  for (Association* a : {&fresh, &established}) {
    feed(*a, packet_of(a->remote_aid, heartbeat(shared_hex("0A 0B"))));
    ASSERT_EQ(a->control_packets.size(), 1u);
    const auto* echoed = a->control_packets.front().chunks.front()->as_any<ChunkHeartbeatAck>();
    ASSERT_NE(echoed, nullptr);
    ASSERT_EQ(echoed->params.size(), 1u);
    EXPECT_EQ(echoed->params[0]->as_any<ParamHeartbeatInfo>()->heartbeat_information, shared_hex("0A 0B"));
    // The fresh server has not learned a tag yet, so its reply goes out with 0, while the
    // established one uses the peer's.
    EXPECT_EQ(a->control_packets.front().verification_tag, a->remote_aid);
  }
}

TEST(Shutdown, PeerShutdownAndComplete) {
  Association a = established_server();
  feed(a, packet_of(kLocalAid, ChunkShutdownComplete()));  // ignored in Established
  EXPECT_EQ(a.state, AssociationState::Established);
  feed(a, packet_of(kLocalAid, ChunkShutdown()));
  EXPECT_EQ(a.state, AssociationState::ShutdownAckSent);
  EXPECT_EQ(queued_types(a), std::vector<ChunkType>{ChunkType::ShutdownAck});
  EXPECT_EQ(a.timer(TimerKind::T2Shutdown).deadline, kStart + std::chrono::milliseconds(500));
  EXPECT_TRUE(a.endpoint_notifications.empty());
  // The chunk that was ignored in Established now ends the association, because our SHUTDOWN-ACK
  // is out. Closing also stops T2Shutdown.
  feed(a, packet_of(kLocalAid, ChunkShutdownComplete()));
  EXPECT_EQ(a.state, AssociationState::Closed);
  EXPECT_EQ(a.poll_timeout(), std::nullopt);
  EXPECT_EQ(a.poll_event(), AssociationEvent::terminated(CloseReason::Ended));
}

// Both sides start a shutdown at once. The peer's SHUTDOWN arrives while ours is unanswered, and
// we acknowledge it instead of waiting for a SHUTDOWN-ACK first.
TEST(Shutdown, ShutdownsThatCross) {
  Association a = established_server();
  ASSERT_TRUE(a.shutdown());
  EXPECT_EQ(queued_types(a), std::vector<ChunkType>{ChunkType::Shutdown});
  feed(a, packet_of(kLocalAid, ChunkShutdown()));
  EXPECT_EQ(a.state, AssociationState::ShutdownAckSent);
  EXPECT_EQ(queued_types(a), std::vector<ChunkType>{ChunkType::ShutdownAck});
  feed(a, packet_of(kLocalAid, ChunkShutdownAck()));
  EXPECT_EQ(a.state, AssociationState::Closed);
  // The final reply is gathered after the state is already Closed, so closing must leave this
  // packet in the queue.
  EXPECT_EQ(queued_types(a), std::vector<ChunkType>{ChunkType::ShutdownComplete});
}

TEST(Close, OnceOnlyAndOutOfResource) {
  Association a = established_server();
  a.close(CloseReason::Ended);
  a.close(CloseReason::Ended);
  // The fixture cleared its events, so the one counted here comes from the first close; the second
  // adds nothing.
  EXPECT_EQ(a.events.size(), 1u);
  Association b = established_server();
  // Stands for output still waiting to be sent. The queue holds one packet afterwards and it is
  // the ABORT, so abort_out_of_resource discards what was queued before it.
  b.control_packets.push_back(packet_of(kPeerAid, ChunkCookieAck()));
  b.abort_out_of_resource();
  ASSERT_EQ(b.control_packets.size(), 1u);
  const auto* abort = b.control_packets.front().chunks.front()->as_any<ChunkAbort>();
  ASSERT_NE(abort, nullptr);
  ASSERT_EQ(abort->error_causes.size(), 1u);
  EXPECT_EQ(abort->error_causes[0].code.value, 4);
  EXPECT_TRUE(abort->error_causes[0].raw.empty());
  EXPECT_EQ(b.poll_event(), AssociationEvent::terminated(CloseReason::OutOfResource));
}

}  // namespace
}  // namespace telvo::sctp::testing
