// The loss-recovery rules of one sender fed hand-made SACKs, without a
// pacer (RFC 9260 sections 6.1, 6.2, 6.3.3, 7.2.4): which SACKs count miss
// indications, how a lost resend is found again, where fast recovery ends,
// what restarts T3-rtx, how a T3-rtx resend is bounded and ends fast
// recovery, which chunks measure the round trip, the SACKs that reopen a shut
// window, and when the receiver acknowledges packets read in one batch.
#include <gtest/gtest.h>

#include "tests/engine/sctp/data_fixture.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;

// An established server sending on stream 1; our first TSN is 1000.
Association sender() {
  Association a = established_server();
  EXPECT_TRUE(a.open_local_stream(1).has_value());
  a.cwnd = 100000;
  return a;
}

void write(Association& a, size_t size, int count = 1) {
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(a.stream_write(1, std::vector<uint8_t>(size, 5), PayloadProtocolIdentifier::Binary).has_value());
}

void sack(Association& a, uint32_t cum, std::vector<GapAckBlock> blocks, Instant now = kStart,
          uint32_t a_rwnd = 131072) {
  feed(a, packet_of(kLocalAid, sack_of(cum, std::move(blocks), a_rwnd)), now);
}

uint8_t misses(Association& a, uint32_t tsn) { return a.inflight_queue.get(tsn)->miss_indicator; }

// TSNs 1000 to 1007 in flight; three SACKs acknowledging 1001 to 1003 one
// by one report 1000 lost.
Association lost_first_of_eight() {
  Association a = sender();
  write(a, 100, 8);
  EXPECT_EQ(gather_at(a, kStart).data.size(), 8u);
  for (uint16_t end : {2, 3, 4}) sack(a, 999, {{2, end}});
  return a;
}

TEST(MissIndications, OnlyBelowWhatTheSackReportsAndOnEverySack) {
  Association a = lost_first_of_eight();
  ASSERT_TRUE(a.in_fast_recovery);
  EXPECT_EQ(misses(a, 1000), 3);
  EXPECT_EQ(misses(a, 1004), 0);  // never below what a SACK reported
  // Recovery lasts until all that was outstanding at its start is acknowledged.
  EXPECT_EQ(a.fast_recovery_exit_point, 1007u);
  // In recovery, a SACK that keeps the cumulative TSN still counts below
  // the TSN it newly acknowledges.
  sack(a, 999, {{2, 4}, {6, 6}});
  EXPECT_EQ(misses(a, 1004), 1);
  EXPECT_EQ(misses(a, 1006), 0);
  // One that moves it counts below the highest TSN it reports, and not above.
  sack(a, 1000, {{1, 3}, {5, 5}});
  EXPECT_EQ(misses(a, 1004), 2);
  EXPECT_EQ(misses(a, 1006), 0);
  EXPECT_EQ(misses(a, 1007), 0);
  EXPECT_TRUE(a.in_fast_recovery);
  sack(a, 1007, {});
  EXPECT_FALSE(a.in_fast_recovery);
}

TEST(FastRetransmission, OfTheEarliestChunkRestartsT3Rtx) {
  Association a = lost_first_of_eight();
  ASSERT_EQ(a.timer(TimerKind::T3Rtx).deadline, kStart + milliseconds(500));
  const Instant later = kStart + milliseconds(300);
  EXPECT_EQ(tsns_of(gather_at(a, later)), std::vector<uint32_t>{1000});
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, later + milliseconds(a.rto_ms));
}

// A resend, fast or after T3-rtx, that is lost again is found like a lost
// first transmission, by SACKs for chunks sent after it.
TEST(FastRetransmission, LostResendIsResentOnceLaterChunksAreAcknowledged) {
  for (bool by_t3 : {false, true}) {
    SCOPED_TRACE(by_t3 ? "resent by T3-rtx" : "fast-retransmitted");
    Association a = sender();
    write(a, 100, 8);
    ASSERT_EQ(gather_at(a, kStart).data.size(), 8u);
    Instant now = kStart;
    if (by_t3) {
      now = *a.timer(TimerKind::T3Rtx).deadline;
      a.handle_timeout(now);
      EXPECT_EQ(gather_at(a, now).data.size(), 8u);
    } else {
      for (uint16_t end : {2, 3, 4}) sack(a, 999, {{2, end}});
      EXPECT_EQ(tsns_of(gather_at(a, now)), std::vector<uint32_t>{1000});
    }
    const uint32_t sends = a.inflight_queue.get(1000)->nsent;
    // Chunks sent before the resend say nothing about it.
    for (uint16_t end : {5, 6, 7, 8}) sack(a, 999, {{2, end}}, now);
    EXPECT_EQ(misses(a, 1000), 0);
    EXPECT_TRUE(gather_at(a, now).data.empty());
    // Three SACKs for chunks sent after it do.
    write(a, 100, 3);
    EXPECT_EQ(tsns_of(gather_at(a, now)), (std::vector<uint32_t>{1008, 1009, 1010}));
    for (uint16_t end : {9, 10, 11}) sack(a, 999, {{2, end}}, now);
    EXPECT_EQ(misses(a, 1000), 3);
    EXPECT_EQ(tsns_of(gather_at(a, now)), std::vector<uint32_t>{1000});
    EXPECT_EQ(a.inflight_queue.get(1000)->nsent, sends + 1);
    EXPECT_EQ(a.t3_expiries, by_t3 ? 1u : 0u);
  }
}

// At the end of a transfer no new data follows a lost resend; the resends
// sent after it are acknowledged instead, and they report it lost.
TEST(FastRetransmission, LostResendWithNothingNewAfterItIsFoundByLaterResends) {
  Association a = sender();
  write(a, 100, 12);
  ASSERT_EQ(gather_at(a, kStart).data.size(), 12u);
  // 1000, 1002, 1004 and 1006 lost.
  for (uint16_t end : {10, 11, 12}) sack(a, 999, {{2, 2}, {4, 4}, {6, 6}, {8, end}});
  ASSERT_EQ(tsns_of(gather_at(a, kStart)), (std::vector<uint32_t>{1000, 1002, 1004, 1006}));
  // The resend of 1000 is lost again; the others arrive one by one.
  sack(a, 999, {{2, 4}, {6, 6}, {8, 12}});
  sack(a, 999, {{2, 6}, {8, 12}});
  sack(a, 999, {{2, 12}});
  EXPECT_EQ(misses(a, 1000), 3);
  EXPECT_EQ(tsns_of(gather_at(a, kStart)), std::vector<uint32_t>{1000});
  EXPECT_EQ(a.t3_expiries, 0u);
}

// Without a pacer one fast-retransmission packet leaves per gathering; the
// lost chunks that did not fit wait for the next one, not for T3-rtx.
TEST(FastRetransmission, LostChunksBeyondOnePacketLeaveWithTheNextGatherings) {
  Association a = sender();
  write(a, 600, 6);
  ASSERT_EQ(gather_at(a, kStart).data.size(), 6u);
  for (uint16_t end : {4, 5, 6}) sack(a, 999, {{4, end}});
  for (uint32_t tsn : {1000u, 1001u, 1002u}) EXPECT_EQ(tsns_of(gather_at(a, kStart)), std::vector<uint32_t>{tsn});
  EXPECT_TRUE(gather_at(a, kStart).data.empty());
}

TEST(T3Resend, BoundedByTheCongestionWindowAcrossGatherings) {
  Association a = sender();
  write(a, 1000, 10);
  ASSERT_EQ(gather_at(a, kStart).data.size(), 10u);
  const Instant expiry = *a.timer(TimerKind::T3Rtx).deadline;
  a.handle_timeout(expiry);
  ASSERT_EQ(a.cwnd, 1090u);
  EXPECT_EQ(tsns_of(gather_at(a, expiry)), std::vector<uint32_t>{1000});
  // One chunk outstanding fills the window: no further resend until it is acknowledged.
  EXPECT_TRUE(gather_at(a, expiry).data.empty());
  EXPECT_TRUE(gather_at(a, expiry + milliseconds(1)).data.empty());
  write(a, 1000);  // data waiting lets slow start grow the window
  sack(a, 1000, {}, expiry + milliseconds(20));
  EXPECT_EQ(tsns_of(gather_at(a, expiry + milliseconds(20))), (std::vector<uint32_t>{1001, 1002}));
}

// A T3-rtx expiry in fast recovery ends it: the resend starts from one MTU
// in slow start, and the window grows with the SACKs that follow instead of
// staying at one MTU until the whole flight of the recovery is acknowledged.
TEST(T3Resend, EndsFastRecoveryAndGrowsInSlowStart) {
  Association a = lost_first_of_eight();
  ASSERT_TRUE(a.in_fast_recovery);
  EXPECT_EQ(tsns_of(gather_at(a, kStart)), std::vector<uint32_t>{1000});
  const Instant expiry = *a.timer(TimerKind::T3Rtx).deadline;
  a.handle_timeout(expiry);
  EXPECT_FALSE(a.in_fast_recovery);
  ASSERT_EQ(a.cwnd, 1090u);
  write(a, 1000, 3);  // data waiting lets slow start grow the window
  EXPECT_EQ(tsns_of(gather_at(a, expiry)), (std::vector<uint32_t>{1000, 1004, 1005, 1006, 1007}));
  sack(a, 1004, {}, expiry + milliseconds(1));
  EXPECT_GT(a.cwnd, 1090u);
}

// Karn's rule for chunks a T3-rtx expiry marked: one acknowledged before its
// resend mostly had its first report in a lost SACK, and a sample from it
// holds the whole timeout.
TEST(RttMeasurement, NoneFromAChunkMarkedForResending) {
  for (bool by_gap_block : {false, true}) {
    SCOPED_TRACE(by_gap_block ? "gap block" : "cumulative");
    Association a = sender();
    write(a, 1000, 4);
    ASSERT_EQ(gather_at(a, kStart).data.size(), 4u);
    const Instant expiry = *a.timer(TimerKind::T3Rtx).deadline;
    a.handle_timeout(expiry);
    ASSERT_EQ(tsns_of(gather_at(a, expiry)), std::vector<uint32_t>{1000});  // one MTU: the others wait
    const Instant later = expiry + milliseconds(5);
    if (by_gap_block) {
      sack(a, 999, {{2, 4}}, later);
    } else {
      sack(a, 1003, {}, later);
    }
    EXPECT_EQ(a.srtt_ms, 0u);
    EXPECT_EQ(a.rto_ms, 500u);
  }
}

// A probe sent into a shut window is dropped by the peer; the SACK that
// opens the window has it resent at once.
TEST(ZeroWindowProbe, RefusedProbeIsResentWhenTheWindowOpens) {
  Association a = sender();
  a.rwnd = 0;
  write(a, 3000);
  ASSERT_EQ(tsns_of(gather_at(a, kStart)), std::vector<uint32_t>{1000});
  sack(a, 999, {}, kStart + milliseconds(10), 0);  // still shut: the probe waits for T3-rtx
  EXPECT_TRUE(gather_at(a, kStart + milliseconds(10)).data.empty());
  const Instant open = kStart + milliseconds(30);
  // A window of one MTU, as a reading receiver announces it, takes the probe.
  sack(a, 999, {}, open, 1090);
  EXPECT_EQ(tsns_of(gather_at(a, open)), std::vector<uint32_t>{1000});
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, open + milliseconds(500));
  // Without a SACK that found the window still shut, the probe may yet
  // arrive: it is not resent.
  Association b = sender();
  b.rwnd = 0;
  write(b, 3000);
  ASSERT_EQ(tsns_of(gather_at(b, kStart)), std::vector<uint32_t>{1000});
  sack(b, 999, {}, open, 100000);
  EXPECT_EQ(tsns_of(gather_at(b, open)), (std::vector<uint32_t>{1001, 1002}));
}

// The receiving side: a read that reopens a window advertised below one
// MTU is announced at once; other reads wait for the next data.
TEST(WindowUpdate, ReadReopeningAShutWindowSendsASack) {
  Association a = established_server();
  a.receive_buffer_size = 4000;
  for (uint16_t i = 0; i < 4; ++i) {
    ChunkPayloadData d = peer_data(77 + i, 1, i, true, true, false, 1000);
    d.immediate_sack = true;
    feed(a, packet_of(kLocalAid, d));
  }
  auto g = gather_at(a, kStart);
  ASSERT_EQ(g.sacks.size(), 4u);
  EXPECT_EQ(g.sacks.back().advertised_receiver_window_credit, 0u);
  const uint32_t credits[] = {1000, 2000, 3000};
  const size_t sacks[] = {0, 1, 0};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(a.read_message(1).has_value());
    g = gather_at(a, kStart);
    ASSERT_EQ(g.sacks.size(), sacks[i]) << "read " << i;
    if (sacks[i] != 0) {
      EXPECT_EQ(g.sacks[0].advertised_receiver_window_credit, credits[i]);
    }
  }
}

// The receiving side's SACK policy for packets read in one batch (RFC 9260
// sections 6.2 and 6.7): each packet is judged as it arrives, not the batch.
ChunkPayloadData peer_chunk(uint32_t tsn) { return peer_data(tsn, 1, static_cast<uint16_t>(tsn - 77)); }

TEST(SackPolicy, EveryPacketAfterAGapHasASackOfItsOwn) {
  Association a = established_server();
  for (uint32_t tsn : {77u, 79u, 80u, 81u}) feed(a, packet_of(kLocalAid, peer_chunk(tsn)));
  const auto g = gather_at(a, kStart);
  ASSERT_EQ(g.sacks.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g.sacks[i].cumulative_tsn_ack, 77u);
    EXPECT_EQ(g.sacks[i].gap_ack_blocks, (std::vector<GapAckBlock>{{2, static_cast<uint16_t>(2 + i)}}));
  }
}

TEST(SackPolicy, InOrderPacketsAreAcknowledgedEverySecondPacket) {
  Association a = established_server();
  for (uint32_t tsn = 77; tsn < 82; ++tsn) feed(a, packet_of(kLocalAid, peer_chunk(tsn)));
  const auto g = gather_at(a, kStart);
  ASSERT_EQ(g.sacks.size(), 2u);
  EXPECT_EQ(g.sacks[0].cumulative_tsn_ack, 78u);
  EXPECT_EQ(g.sacks[1].cumulative_tsn_ack, 80u);
  // The fifth waits for the delayed SACK.
  EXPECT_EQ(a.timer(TimerKind::Ack).deadline, kStart + milliseconds(200));
}

TEST(SackPolicy, FilledGapAndDuplicateAreAcknowledgedAtOnce) {
  Association a = established_server();
  feed(a, packet_of(kLocalAid, peer_chunk(77)));
  feed(a, packet_of(kLocalAid, peer_chunk(79)));
  ASSERT_EQ(gather_at(a, kStart).sacks.size(), 1u);
  // The repair of the gap, alone in its packet and with nothing after it.
  feed(a, packet_of(kLocalAid, peer_chunk(78)));
  auto g = gather_at(a, kStart);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].cumulative_tsn_ack, 79u);
  EXPECT_TRUE(g.sacks[0].gap_ack_blocks.empty());
  // A chunk received again: its SACK was lost or the resend came early.
  feed(a, packet_of(kLocalAid, peer_chunk(79)));
  g = gather_at(a, kStart);
  ASSERT_EQ(g.sacks.size(), 1u);
  EXPECT_EQ(g.sacks[0].duplicate_tsn, std::vector<uint32_t>{79});
}

}  // namespace
}  // namespace telvo::sctp::testing
