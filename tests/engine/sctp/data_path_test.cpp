// One association fed hand-made DATA and SACK packets: stream writes and
// fragmentation, acknowledgement timing and contents, the receive window,
// bundling, the congestion rules and both kinds of retransmission.
#include <gtest/gtest.h>

#include "engine/sctp/chunks/chunk_abort.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "tests/engine/sctp/association_fixture.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;

// Peer DATA: the peer's initial TSN is 77, so its first TSN is 77.
ChunkPayloadData data(uint32_t tsn, size_t size = 10, bool begin = true, bool end = true, uint16_t ssn = 0) {
  ChunkPayloadData c;
  c.tsn = tsn;
  c.beginning_fragment = begin;
  c.ending_fragment = end;
  c.stream_identifier = 1;
  c.stream_sequence_number = ssn;
  c.payload_type = PayloadProtocolIdentifier::Binary;
  c.user_data = SharedBytes(std::vector<uint8_t>(size, 0xAB));
  return c;
}

ChunkSelectiveAck sack(uint32_t cum, std::vector<GapAckBlock> blocks = {}, uint32_t a_rwnd = 131072) {
  ChunkSelectiveAck s;
  s.cumulative_tsn_ack = cum;
  s.advertised_receiver_window_credit = a_rwnd;
  s.gap_ack_blocks = std::move(blocks);
  return s;
}

struct Gathered {
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<ChunkSelectiveAck> sacks;
  std::vector<ChunkPayloadData> data;
};

Gathered gather(Association& a, Instant now = kStart) {
  Gathered g;
  g.datagrams = a.gather_outbound(now);
  for (const auto& bytes : g.datagrams) {
    auto chunks = read_chunks(bytes);
    EXPECT_TRUE(chunks.has_value());
    if (!chunks) continue;
    for (const auto& c : *chunks) {
      if (const auto* s = c->as_any<ChunkSelectiveAck>()) g.sacks.push_back(*s);
      if (const auto* d = c->as_any<ChunkPayloadData>()) g.data.push_back(*d);
    }
  }
  return g;
}

// An established server with stream 1 open; our first TSN is 1000.
Association with_stream() {
  Association a = established_server();
  EXPECT_TRUE(a.open_local_stream(1).has_value());
  return a;
}

void write(Association& a, size_t size, uint16_t stream = 1) {
  ASSERT_TRUE(a.stream_write(stream, std::vector<uint8_t>(size, 1), PayloadProtocolIdentifier::Binary));
}

TEST(StreamWrite, RefusalsChangeNothing) {
  Association a = with_stream();
  const std::vector<uint8_t> big(65537, 1);
  EXPECT_EQ(a.stream_write(9, big, PayloadProtocolIdentifier::Binary).error().kind(), SctpError::ErrStreamClosed);
  EXPECT_EQ(a.stream_write(1, big, PayloadProtocolIdentifier::Binary).error().kind(),
            SctpError::ErrOutboundPacketTooLarge);
  EXPECT_EQ(*a.stream_write(1, std::span(big).first(65536), PayloadProtocolIdentifier::Binary), 65536u);

  // Before the handshake ends: refused, and the sequence number and the
  // buffered amount stay where they were.
  Association client = make_association(Side::Client);
  client.start_handshake(kStart);
  ASSERT_TRUE(client.open_local_stream(1).has_value());
  EXPECT_EQ(client.stream_write(1, big, PayloadProtocolIdentifier::Binary).error().kind(),
            SctpError::ErrOutboundPacketTooLarge);
  EXPECT_EQ(client.stream_write(1, std::span(big).first(10), PayloadProtocolIdentifier::Binary).error().kind(),
            SctpError::ErrPayloadDataStateNotExist);
  EXPECT_EQ(client.streams.at(1).sequence_number, 0);
  EXPECT_EQ(*client.stream_buffered_amount(1), 0u);
  EXPECT_TRUE(client.pending_queue.empty());

  ASSERT_TRUE(a.shutdown().has_value());
  EXPECT_EQ(a.stream_write(1, std::span(big).first(10), PayloadProtocolIdentifier::Binary).error().kind(),
            SctpError::ErrStreamClosed);
  EXPECT_EQ(a.open_local_stream(1).error().kind(), SctpError::ErrStreamAlreadyExist);
  EXPECT_EQ(a.stream_buffered_amount(7).error().kind(), SctpError::ErrStreamClosed);
}

TEST(StreamWrite, FragmentsAndSequenceNumbers) {
  Association a = with_stream();
  write(a, 3000);
  auto g = gather(a);
  ASSERT_EQ(g.data.size(), 3u);
  EXPECT_EQ(g.data[0].user_data.size(), 1062u);
  EXPECT_EQ(g.data[1].user_data.size(), 1062u);
  EXPECT_EQ(g.data[2].user_data.size(), 876u);
  EXPECT_TRUE(g.data[0].beginning_fragment && !g.data[0].ending_fragment);
  EXPECT_TRUE(!g.data[1].beginning_fragment && !g.data[1].ending_fragment);
  EXPECT_TRUE(!g.data[2].beginning_fragment && g.data[2].ending_fragment);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g.data[i].tsn, 1000 + i);
    EXPECT_EQ(g.data[i].stream_sequence_number, 0);
  }
  EXPECT_EQ(a.streams.at(1).sequence_number, 1);
  EXPECT_EQ(*a.stream_buffered_amount(1), 3000u);

  // Unordered writes keep the SSN; DCEP is always ordered.
  ASSERT_TRUE(a.stream_set_reliability(1, true, ReliabilityType::Reliable, 0).has_value());
  write(a, 10);
  write(a, 10);
  EXPECT_EQ(a.streams.at(1).sequence_number, 1);
  ASSERT_TRUE(a.stream_write(1, std::vector<uint8_t>{3}, PayloadProtocolIdentifier::Dcep));
  EXPECT_EQ(a.streams.at(1).sequence_number, 2);

  // An empty message is one zero byte, counted as a message of 0 bytes.
  const auto sent_before = a.streams.at(1).messages_sent;
  const auto bytes_before = a.streams.at(1).bytes_sent;
  EXPECT_EQ(*a.stream_write(1, {}, PayloadProtocolIdentifier::BinaryEmpty), 0u);
  EXPECT_EQ(a.streams.at(1).messages_sent, sent_before + 1);
  EXPECT_EQ(a.streams.at(1).bytes_sent, bytes_before);
}

TEST(Bundling, PacketSizesFollowTheMtu) {
  Association a = with_stream();
  write(a, 600);
  write(a, 600);
  auto g = gather(a);
  ASSERT_EQ(g.datagrams.size(), 2u);  // 12 + 616 + 616 > 1090
  Association b = with_stream();
  write(b, 1062);
  g = gather(b);
  ASSERT_EQ(g.datagrams.size(), 1u);
  EXPECT_EQ(g.datagrams[0].size(), 1090u + 2);  // the chunk's padding is not counted against the MTU
  Association c = with_stream();
  write(c, 100);
  write(c, 100);
  write(c, 100);
  EXPECT_EQ(gather(c).datagrams.size(), 1u);
}

TEST(SackTiming, DelayedUnlessSecondPacketGapOrImmediateBit) {
  Association a = established_server();
  feed(a, packet_of(kLocalAid, data(77)));
  EXPECT_EQ(a.timer(TimerKind::Ack).deadline, kStart + milliseconds(200));
  EXPECT_TRUE(gather(a).sacks.empty());
  feed(a, packet_of(kLocalAid, data(78)));
  auto g = gather(a);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].cumulative_tsn_ack, 78u);

  // No second packet: the SACK leaves after the 200 ms expiry.
  feed(a, packet_of(kLocalAid, data(79), data(80), data(81)));
  EXPECT_TRUE(gather(a).sacks.empty());
  a.handle_timeout(kStart + milliseconds(199));
  EXPECT_TRUE(gather(a).sacks.empty());
  a.handle_timeout(kStart + milliseconds(200));
  EXPECT_EQ(gather(a).sacks.size(), 1u);

  // A gap or the immediate bit: at once.
  feed(a, packet_of(kLocalAid, data(83)));
  EXPECT_EQ(gather(a).sacks.size(), 1u);
  auto urgent = data(82);
  urgent.immediate_sack = true;
  feed(a, packet_of(kLocalAid, urgent));
  g = gather(a);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].cumulative_tsn_ack, 83u);
}

TEST(SackContents, GapBlocksAndDuplicates) {
  struct Case {
    uint32_t cumulative;
    std::vector<uint32_t> stored;
    std::vector<GapAckBlock> blocks;
  } cases[] = {
      {100, {102, 103, 105}, {{2, 3}, {5, 5}}},
      {4294967294u, {1}, {{3, 3}}},
      {100, {100 + 70000}, {}},
  };
  for (const auto& c : cases) {
    Association a = established_server();
    a.peer_cumulative_tsn = c.cumulative;
    for (uint32_t tsn : c.stored) feed(a, packet_of(kLocalAid, data(tsn)));
    // Every packet that leaves a gap has a SACK of its own.
    auto g = gather(a);
    ASSERT_EQ(g.sacks.size(), c.stored.size());
    EXPECT_EQ(g.sacks.back().gap_ack_blocks, c.blocks) << c.cumulative;
  }
  Association a = established_server();
  feed(a, packet_of(kLocalAid, data(77)));
  feed(a, packet_of(kLocalAid, data(77)));
  auto g = gather(a);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].duplicate_tsn, std::vector<uint32_t>{77});
  feed(a, packet_of(kLocalAid, data(79)));
  g = gather(a);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_TRUE(g.sacks[0].duplicate_tsn.empty());
}

TEST(SackContents, NeverExceedsTheMtu) {
  Association a = established_server();
  // 300 one-TSN gaps and 100 duplicates: far more than one packet holds.
  for (uint32_t i = 0; i < 300; ++i) feed(a, packet_of(kLocalAid, data(78 + 2 * i)));
  for (uint32_t i = 0; i < 100; ++i) feed(a, packet_of(kLocalAid, data(76)));
  auto g = gather(a);
  ASSERT_EQ(g.sacks.size(), 4u);  // three as the first packets came, the last at the gathering
  for (const auto& datagram : g.datagrams) EXPECT_LE(datagram.size(), a.mtu);
  EXPECT_TRUE(g.sacks.back().duplicate_tsn.empty());
  EXPECT_EQ(g.sacks.back().gap_ack_blocks.size(), (a.mtu - 28) / 4);
  EXPECT_EQ(g.sacks.back().gap_ack_blocks.front(), (GapAckBlock{2, 2}));
}

TEST(ReceiveWindow, ShutWindowTakesOnlyGapFillers) {
  Association a = established_server();
  a.receive_buffer_size = 100;
  feed(a, packet_of(kLocalAid, data(77, 50)));
  feed(a, packet_of(kLocalAid, data(79, 50)));
  EXPECT_EQ(a.receive_window_credit(), 0u);
  feed(a, packet_of(kLocalAid, data(80, 50)));  // beyond the largest stored: dropped
  EXPECT_FALSE(a.received_queue.contains(80));
  auto g = gather(a);
  ASSERT_EQ(g.sacks.size(), 2u);  // one for each packet after the gap, the refused one too
  EXPECT_EQ(g.sacks.back().advertised_receiver_window_credit, 0u);
  feed(a, packet_of(kLocalAid, data(78, 50)));  // fills the gap
  EXPECT_EQ(a.peer_cumulative_tsn, 79u);
  EXPECT_EQ(a.state, AssociationState::Established);
  // Reading opens the window again.
  while (a.read_message(1)) {
  }
  EXPECT_EQ(a.receive_window_credit(), 100u);
}

TEST(ReceiveWindow, StalledReceiverAbortsWithOutOfResource) {
  Association a = established_server();
  a.receive_buffer_size = 100;
  // A message that can never complete fills the whole buffer.
  feed(a, packet_of(kLocalAid, data(77, 100, true, false)));
  EXPECT_EQ(a.state, AssociationState::Closed);
  EXPECT_TRUE(std::ranges::find(a.events, AssociationEvent::terminated(CloseReason::OutOfResource)) !=
              a.events.end());
  auto chunks = queued_chunks(a);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]->type(), ChunkType::Abort);
}

TEST(ReceiveWindow, WhatTheApplicationHoldsShutsItWithoutAStallAndItsReleaseIsAnnouncedAtOnce) {
  Association a = established_server();
  a.receive_buffer_size = 5000;
  a.set_application_held(4990);
  EXPECT_EQ(a.receive_window_credit(), 10u);
  // The start of a message fills what was left: the window is shut, yet
  // nothing stalls, since the held bytes will come back.
  feed(a, packet_of(kLocalAid, data(77, 50, true, false)));
  EXPECT_EQ(a.receive_window_credit(), 0u);
  EXPECT_EQ(a.state, AssociationState::Established);
  feed(a, packet_of(kLocalAid, data(79, 50)));  // beyond the largest stored: dropped
  EXPECT_FALSE(a.received_queue.contains(79));
  (void)gather(a);

  // Some of it back, the window still below one MTU: nothing is said.
  a.set_application_held(4900);
  EXPECT_TRUE(gather(a).sacks.empty());
  // The window back above one MTU: a SACK tells the peer at once.
  a.set_application_held(0);
  auto g = gather(a);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].advertised_receiver_window_credit, 4950u);
  EXPECT_TRUE(gather(a).sacks.empty());
}

TEST(ReceiveWindow, NewStreamIsAnnouncedBeforeItsData) {
  Association a = established_server();
  feed(a, packet_of(kLocalAid, data(77)));
  ASSERT_EQ(a.events.size(), 3u);
  EXPECT_EQ(a.events[0], AssociationEvent::of_stream(StreamEventKind::Accepted, 1));
  EXPECT_EQ(a.events[1], AssociationEvent::data_received());
  EXPECT_EQ(a.events[2], AssociationEvent::of_stream(StreamEventKind::Readable, 1));
}

TEST(ZeroWindow, OneChunkProbesWhenNothingIsInFlight) {
  Association a = with_stream();
  a.rwnd = 0;
  EXPECT_TRUE(gather(a).data.empty());  // nothing pending: no probe
  write(a, 3000);
  auto g = gather(a);
  ASSERT_EQ(g.data.size(), 1u);
  EXPECT_EQ(g.data[0].user_data.size(), 1062u);
  EXPECT_TRUE(gather(a).data.empty());  // something in flight: no more
}

TEST(CongestionWindow, SlowStartAndAvoidance) {
  struct Case {
    const char* name;
    uint32_t cwnd, ssthresh, partial;
    int acked_chunks;  // of 1000 bytes each
    bool pending;
    uint32_t expect_cwnd, expect_partial;
  } cases[] = {
      {"slow start with data pending", 4360, 65536, 0, 3, true, 7360, 0},
      {"slow start with nothing pending", 4360, 65536, 0, 3, false, 4360, 0},
      {"slow start grows by at most cwnd", 1090, 65536, 0, 3, true, 2180, 0},
      {"avoidance with data pending", 70000, 65536, 69000, 2, true, 71090, 1000},
      {"avoidance with nothing pending", 70000, 65536, 69000, 2, false, 70000, 71000},
  };
  for (const auto& c : cases) {
    Association a = with_stream();
    a.cwnd = 70000;
    for (int i = 0; i < c.acked_chunks; ++i) write(a, 1000);
    ASSERT_EQ(gather(a).data.size(), static_cast<size_t>(c.acked_chunks)) << c.name;
    a.cwnd = c.cwnd;
    a.ssthresh = c.ssthresh;
    a.partial_bytes_acked = c.partial;
    if (c.pending) write(a, 1000);
    feed(a, packet_of(kLocalAid, sack(1000 + c.acked_chunks - 1)));
    EXPECT_EQ(a.cwnd, c.expect_cwnd) << c.name;
    EXPECT_EQ(a.partial_bytes_acked, c.expect_partial) << c.name;
    EXPECT_EQ(*a.stream_buffered_amount(1), c.pending ? 1000u : 0u) << c.name;
  }
}

TEST(CongestionWindow, SackRepeatingTheCumulativeAckMovesOnlyTheReceiveWindow) {
  Association a = with_stream();
  write(a, 1000);
  gather(a);
  feed(a, packet_of(kLocalAid, sack(999, {}, 5000)));
  EXPECT_EQ(a.cwnd, 4360u);
  EXPECT_EQ(a.rwnd, 4000u);
  EXPECT_EQ(a.inflight_queue.get(1000)->miss_indicator, 0);
  feed(a, packet_of(kLocalAid, sack(999, {}, 500)));
  EXPECT_EQ(a.rwnd, 0u);  // a_rwnd below the bytes in flight
}

TEST(Retransmission, ThirdMissIndicationStartsFastRecovery) {
  Association a = with_stream();
  for (int i = 0; i < 5; ++i) write(a, 100);
  ASSERT_EQ(gather(a).data.size(), 5u);  // TSNs 1000 to 1004
  for (uint16_t end : {2, 3, 4}) {
    EXPECT_FALSE(a.in_fast_recovery);
    feed(a, packet_of(kLocalAid, sack(1000, {{2, end}})));
  }
  EXPECT_EQ(a.inflight_queue.get(1001)->miss_indicator, 3);
  EXPECT_TRUE(a.in_fast_recovery);
  EXPECT_EQ(a.ssthresh, 4360u);
  EXPECT_EQ(a.cwnd, 4360u);
  feed(a, packet_of(kLocalAid, sack(1000, {{2, 4}})));
  EXPECT_EQ(a.inflight_queue.get(1001)->miss_indicator, 3);
  auto g = gather(a);
  ASSERT_EQ(g.data.size(), 1u);
  EXPECT_EQ(g.data[0].tsn, 1001u);
  EXPECT_EQ(a.fast_retransmissions, 1u);
  EXPECT_TRUE(gather(a).data.empty());  // once only
  feed(a, packet_of(kLocalAid, sack(1004)));
  EXPECT_FALSE(a.in_fast_recovery);
  EXPECT_TRUE(a.inflight_queue.empty());
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, std::nullopt);
}

TEST(Retransmission, T3ExpiryShrinksTheWindowAndResendsWhatIsNotAcked) {
  Association a = with_stream();
  for (int i = 0; i < 3; ++i) write(a, 100);
  gather(a);
  feed(a, packet_of(kLocalAid, sack(999, {{2, 2}})));  // 1001 acked by a gap block
  const Instant expiry = *a.timer(TimerKind::T3Rtx).deadline;
  EXPECT_EQ(expiry, kStart + milliseconds(500));
  a.handle_timeout(expiry);
  EXPECT_EQ(a.cwnd, 1090u);
  EXPECT_EQ(a.ssthresh, 4360u);
  EXPECT_EQ(a.t3_expiries, 1u);
  auto g = gather(a, expiry);
  ASSERT_EQ(g.data.size(), 2u);
  EXPECT_EQ(g.data[0].tsn, 1000u);
  EXPECT_EQ(g.data[1].tsn, 1002u);
  // Backed off: twice the RTO (the gap-block sample of 0 ms lowered it to the minimum).
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, expiry + milliseconds(2 * a.rto_ms));
  // A chunk sent twice gives no RTT sample and is never fast-retransmitted.
  feed(a, packet_of(kLocalAid, sack(1000)), expiry + milliseconds(10));
  EXPECT_EQ(a.srtt_ms, 0u);
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).retransmit_count, 0u);
}

TEST(Retransmission, SackForDataNeverSentClosesTheAssociation) {
  Association a = with_stream();
  write(a, 100);
  gather(a);
  feed(a, packet_of(kLocalAid, sack(1005)));
  EXPECT_EQ(a.state, AssociationState::Closed);
  Association b = with_stream();
  write(b, 100);
  gather(b);
  feed(b, packet_of(kLocalAid, sack(999, {{3, 3}})));
  EXPECT_EQ(b.state, AssociationState::Closed);
}

TEST(Rto, MeasurementsFollowTheSmoothingRules) {
  Association a = with_stream();
  a.update_rto(100);
  EXPECT_EQ(a.srtt_ms, 100u);
  EXPECT_EQ(a.rttvar_ms, 50);
  EXPECT_EQ(a.rto_ms, 400u);  // 300, raised to the minimum
  a.update_rto(900);
  EXPECT_EQ(a.srtt_ms, 200u);                     // (900 + 700) / 8
  EXPECT_DOUBLE_EQ(a.rttvar_ms, (1600 + 300) * 0.125);  // 237.5
  EXPECT_EQ(a.rto_ms, 1150u);
  a.update_rto(1'000'000);
  EXPECT_EQ(a.rto_ms, 60000u);  // capped
  // A chunk sent once and acknowledged measures its round trip.
  write(a, 10);
  gather(a);
  a.srtt_ms = 0;
  feed(a, packet_of(kLocalAid, sack(1000)), kStart + milliseconds(40));
  EXPECT_EQ(a.srtt_ms, 40u);
}

}  // namespace
}  // namespace telvo::sctp::testing
