// Partial reliability on the sending side, one association fed hand-made
// SACKs: which chunks are abandoned and when, what leaves the pending queue
// without a TSN, the FORWARD-TSN that follows, and timed repair.
#include <gtest/gtest.h>

#include "tests/engine/sctp/data_fixture.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;

// An established server (its peer announced FORWARD-TSN) with stream 1
// open at `type`/`value`; our first TSN is 1000.
Association sender(ReliabilityType type, uint32_t value, bool unordered = false, bool peer_supports = true) {
  Association a = make_association(Side::Server);
  ChunkInit init = peer_init();
  // The peer announces FORWARD-TSN in its INIT parameters, so clearing them gives a peer without
  // it.
  if (!peer_supports) init.params.clear();
  feed(a, packet_of(0, init));
  // The cookie exists only after the INIT has been handled, so the two packets must be fed in this
  // order.
  feed(a, packet_of(kLocalAid, cookie_echo(*a.issued_cookie)));
  // Handshake replies and events are dropped here so that later gatherings show only what the test
  // itself causes.
  a.control_packets.clear();
  a.events.clear();
  // Leaves the congestion and receive windows as the limits the tests set by hand.
  a.pacing_disabled = true;
  EXPECT_TRUE(a.open_local_stream(1).has_value());
  EXPECT_TRUE(a.stream_set_reliability(1, unordered, type, value).has_value());
  return a;
}

void write(Association& a, size_t size = 10, PayloadProtocolIdentifier ppid = PayloadProtocolIdentifier::Binary) {
  ASSERT_TRUE(a.stream_write(1, std::vector<uint8_t>(size, 7), ppid).has_value());
}

// Fires the retransmission timer exactly at its deadline. Data must be in flight, or the timer is
// not armed and the assertion fails.
void expire_t3(Association& a) {
  ASSERT_TRUE(a.timer(TimerKind::T3Rtx).deadline.has_value());
  a.handle_timeout(*a.timer(TimerKind::T3Rtx).deadline);
}

// Gap blocks count from cum: with cum 999, the block {2, 4} reports TSNs 1001 to 1003.
void sack(Association& a, uint32_t cum, std::vector<GapAckBlock> blocks, Instant now) {
  feed(a, packet_of(kLocalAid, sack_of(cum, std::move(blocks))), now);
}

TEST(Abandonment, ZeroRetransmissionChunksGoAtTheirFirstResend) {
  // A limit of 0 allows the first send and no resend, so the timeout turns all three chunks into
  // abandoned ones.
  Association a = sender(ReliabilityType::Rexmit, 0, true);
  for (int i = 0; i < 3; ++i) write(a);
  EXPECT_EQ(tsns_of(gather_at(a, kStart)), (std::vector<uint32_t>{1000, 1001, 1002}));
  expire_t3(a);
  // The timeout armed the timer again. One millisecond before the new deadline, no second timeout
  // can have a part in the result.
  const Instant later = *a.timer(TimerKind::T3Rtx).deadline - milliseconds(1);
  auto g = gather_at(a, later);
  EXPECT_TRUE(g.data.empty());
  ASSERT_EQ(g.forward_tsns.size(), 1u);
  EXPECT_EQ(g.forward_tsns[0].new_cumulative_tsn, 1002u);
  EXPECT_TRUE(g.forward_tsns[0].streams.empty());  // unordered chunks name no stream
  // Abandoning releases the buffered bytes at once, before the peer has answered.
  EXPECT_EQ(*a.stream_buffered_amount(1), 0u);
  // The peer's SACK for the skipped point empties the queue.
  sack(a, 1002, {}, later);
  EXPECT_TRUE(a.inflight_queue.empty());
}

TEST(Abandonment, RetransmissionCountAllowsThatManyResends) {
  Association a = sender(ReliabilityType::Rexmit, 2);
  // Starting at 7 gives the two messages SSNs 7 and 8, so the FORWARD-TSN entry {1, 8} must come
  // from the later message and not from a default of zero.
  a.streams.at(1).sequence_number = 7;
  write(a);
  write(a);
  (void)gather_at(a, kStart);
  // With a limit of 2, a chunk may leave three times: the first send above and the two resends
  // here.
  for (int resend = 0; resend < 2; ++resend) {
    expire_t3(a);
    auto g = gather_at(a, kStart);
    EXPECT_EQ(tsns_of(g), (std::vector<uint32_t>{1000, 1001})) << resend;
    EXPECT_TRUE(g.forward_tsns.empty());
  }
  expire_t3(a);  // a third resend would be the fourth send
  auto g = gather_at(a, kStart);
  EXPECT_TRUE(g.data.empty());
  ASSERT_EQ(g.forward_tsns.size(), 1u);
  EXPECT_EQ(g.forward_tsns[0].new_cumulative_tsn, 1001u);
  EXPECT_EQ(g.forward_tsns[0].streams, (std::vector<ChunkForwardTsnStream>{{1, 8}}));
}

// Both cases have a limit of 0, which would end the chunk at its first resend; here it is sent
// again under the same TSN.
TEST(Abandonment, NeverWithoutThePeersSupportNorForEstablishmentMessages) {
  struct Case {
    const char* name;
    bool peer_supports;
    PayloadProtocolIdentifier ppid;
  } cases[] = {{"peer without FORWARD-TSN", false, PayloadProtocolIdentifier::Binary},
               {"establishment message", true, PayloadProtocolIdentifier::Dcep}};
  for (const auto& c : cases) {
    Association a = sender(ReliabilityType::Rexmit, 0, false, c.peer_supports);
    write(a, 10, c.ppid);
    (void)gather_at(a, kStart);
    expire_t3(a);
    auto g = gather_at(a, kStart);
    EXPECT_EQ(tsns_of(g), (std::vector<uint32_t>{1000})) << c.name;
    EXPECT_TRUE(g.forward_tsns.empty()) << c.name;
  }
}

TEST(Abandonment, LifetimeStartsAtTheFirstGathering) {
  // Unsent at the deadline: dropped without a TSN, its SSN given back.
  Association a = sender(ReliabilityType::Reliable, 0);
  write(a);  // in flight, and the window shut: nothing else leaves
  (void)gather_at(a, kStart);
  a.rwnd = 0;
  // The first message was written as reliable and outlives this change: its 10 bytes are still
  // buffered after the deadline below.
  ASSERT_TRUE(a.stream_set_reliability(1, false, ReliabilityType::Timed, 100).has_value());
  write(a);
  const Instant t1 = kStart + milliseconds(500);  // long after the write
  // This first gathering starts the lifetime although the message cannot leave. Counted from the
  // write, the 100 ms would already be over.
  EXPECT_TRUE(gather_at(a, t1).data.empty());
  EXPECT_TRUE(gather_at(a, t1 + milliseconds(99)).data.empty());
  EXPECT_FALSE(a.pending_queue.empty());
  (void)gather_at(a, t1 + milliseconds(100));
  EXPECT_TRUE(a.pending_queue.empty());
  // The dropped message used no TSN, so the peer has no gap to skip and no FORWARD-TSN is needed.
  EXPECT_EQ(a.next_tsn, 1001u);
  EXPECT_EQ(a.streams.at(1).sequence_number, 1);
  EXPECT_EQ(*a.stream_buffered_amount(1), 10u);  // the first message still waits for its SACK
  ASSERT_TRUE(a.stream_set_reliability(1, false, ReliabilityType::Reliable, 0).has_value());
  write(a);
  sack(a, 1000, {}, t1 + milliseconds(100));
  auto g = gather_at(a, t1 + milliseconds(100));
  ASSERT_EQ(g.data.size(), 1u);
  // The new message takes the SSN the dropped one gave back. Left unused, SSN 1 would keep an
  // ordered receiver waiting.
  EXPECT_EQ(g.data[0].stream_sequence_number, 1);
  EXPECT_TRUE(g.forward_tsns.empty());
}

TEST(Abandonment, PartlySentMessageEndsWithAnAbandonedPlaceholder) {
  Association a = sender(ReliabilityType::Timed, 100);
  a.cwnd = 1062;  // one fragment at a time
  // Splits into three fragments, of which the window lets out only the first.
  write(a, 3 * 1062);
  EXPECT_EQ(tsns_of(gather_at(a, kStart)), (std::vector<uint32_t>{1000}));
  EXPECT_EQ(a.pending_queue.chunk_count(), 2u);
  auto g = gather_at(a, kStart + milliseconds(100));
  EXPECT_TRUE(g.data.empty());
  EXPECT_TRUE(a.pending_queue.empty());
  // TSN 1000, which was sent, and one placeholder at 1001 that stands for both unsent fragments.
  ASSERT_EQ(a.inflight_queue.size(), 2u);
  const auto* end = a.inflight_queue.get(1001);
  ASSERT_NE(end, nullptr);
  // The placeholder is the message's end and carries no data. With nsent 0 it never goes out
  // itself, but its TSN gives the FORWARD-TSN a point that covers the whole message.
  EXPECT_TRUE(end->abandoned && end->ending_fragment && !end->beginning_fragment && end->user_data.empty());
  EXPECT_EQ(end->nsent, 0u);
  ASSERT_EQ(g.forward_tsns.size(), 1u);
  EXPECT_EQ(g.forward_tsns[0].new_cumulative_tsn, 1001u);
  EXPECT_EQ(g.forward_tsns[0].streams, (std::vector<ChunkForwardTsnStream>{{1, 0}}));
  EXPECT_EQ(*a.stream_buffered_amount(1), 0u);
}

TEST(Abandonment, SentMessageExpiresAtTheFirstGatheringAfterItsDeadline) {
  Association a = sender(ReliabilityType::Timed, 100);
  write(a);
  (void)gather_at(a, kStart);
  // No timeout or SACK is involved: the gathering itself looks at the lifetime, which is over at
  // exactly 100 ms and not at 99.
  EXPECT_TRUE(gather_at(a, kStart + milliseconds(99)).forward_tsns.empty());
  auto g = gather_at(a, kStart + milliseconds(100));
  ASSERT_EQ(g.forward_tsns.size(), 1u);
  EXPECT_EQ(g.forward_tsns[0].new_cumulative_tsn, 1000u);
}

TEST(ForwardTsnSending, SamePointIsNotRepeatedWithinOneRoundTrip) {
  Association a = sender(ReliabilityType::Rexmit, 0, true);
  write(a);
  write(a);
  (void)gather_at(a, kStart);
  // Sets the round trip that the repeat is measured against: the FORWARD-TSN sent at kStart is
  // held back at 49 ms and may go again at 50.
  a.srtt_ms = 50;
  expire_t3(a);
  EXPECT_EQ(gather_at(a, kStart).forward_tsns.size(), 1u);
  expire_t3(a);  // asks for the FORWARD-TSN again
  EXPECT_TRUE(gather_at(a, kStart + milliseconds(49)).forward_tsns.empty());
  expire_t3(a);
  EXPECT_EQ(gather_at(a, kStart + milliseconds(50)).forward_tsns.size(), 1u);
}

// 200 ms is the floor, which small, zero and negative inputs get. A round trip of 200 with
// variation 40 gives 410 = 200 + 4 * 40 + 50. The largest inputs end at 2^40 + 50 ms and do not
// overflow.
TEST(TimedRepair, WindowFollowsTheRoundTrip) {
  struct Case {
    uint64_t srtt;
    double rttvar;
    int64_t ms;
  } cases[] = {{30, 5, 200}, {200, 40, 410}, {0, 0, 200}, {0, -3, 200}, {UINT64_MAX, 1e30, (int64_t{1} << 40) + 50}};
  for (const auto& c : cases) {
    EXPECT_EQ(timed_repair_window(c.srtt, c.rttvar), milliseconds(c.ms)) << c.srtt << " " << c.rttvar;
  }
}

// Five zero-retransmission chunks sent at kStart; SACKs 10 ms later report
// TSN 1000 missing three times.
Association lost_first_of_five(bool peer_supports = true) {
  Association a = sender(ReliabilityType::Rexmit, 0, true, peer_supports);
  for (int i = 0; i < 5; ++i) write(a);
  EXPECT_EQ(gather_at(a, kStart).data.size(), 5u);
  // The blocks grow from 1001 alone to 1001 through 1003. Each SACK thus reports something new
  // beyond the hole and adds one miss to TSN 1000. TSN 1004 remains unreported.
  for (uint16_t end = 2; end <= 4; ++end) sack(a, 999, {{2, end}}, kStart + milliseconds(10));
  EXPECT_EQ(a.inflight_queue.get(1000)->miss_indicator, 3);
  // The third miss only requests the resend; choosing between repair and abandonment is left to
  // the next gathering, so its time decides the outcome.
  EXPECT_TRUE(a.fast_retransmit_pending);
  EXPECT_FALSE(a.in_fast_recovery);
  return a;
}

// Both associations are in the same state and differ only in when they gather: 150 ms after the
// send is within the 200 ms window, 250 ms is past it. The repair goes out despite the limit of 0
// resends.
TEST(TimedRepair, YoungLostChunkIsResentOnceAndAnOldOneAbandoned) {
  Association young = lost_first_of_five();
  auto g = gather_at(young, kStart + milliseconds(150));
  EXPECT_EQ(tsns_of(g), (std::vector<uint32_t>{1000}));
  EXPECT_TRUE(g.forward_tsns.empty());
  EXPECT_EQ(young.repairs_sent, 1u);
  // Requests another resend while the chunk is still young, so that nothing but the rule of one
  // repair can hold it back.
  young.fast_retransmit_pending = true;
  EXPECT_TRUE(gather_at(young, kStart + milliseconds(160)).data.empty());  // once only

  Association old = lost_first_of_five();
  g = gather_at(old, kStart + milliseconds(250));
  EXPECT_TRUE(g.data.empty());
  ASSERT_EQ(g.forward_tsns.size(), 1u);
  EXPECT_EQ(g.forward_tsns[0].new_cumulative_tsn, 1000u);
  EXPECT_EQ(old.repairs_sent, 0u);
}

TEST(TimedRepair, NoRepairWhenSwitchedOffOrWithoutPeerSupport) {
  Association off = lost_first_of_five();
  // With repair off, the limit of 0 applies even to a young chunk, which is abandoned at its first
  // resend.
  off.timed_repair_enabled = false;
  auto g = gather_at(off, kStart + milliseconds(150));
  EXPECT_TRUE(g.data.empty());
  EXPECT_EQ(g.forward_tsns.size(), 1u);
  EXPECT_EQ(off.repairs_sent, 0u);
  // Without FORWARD-TSN nothing can be abandoned: a plain fast retransmission.
  Association plain = lost_first_of_five(false);
  EXPECT_EQ(tsns_of(gather_at(plain, kStart + milliseconds(150))), (std::vector<uint32_t>{1000}));
  // The resend is not counted as a repair, since a chunk that cannot be abandoned needs no
  // exception to its limit.
  EXPECT_EQ(plain.repairs_sent, 0u);
}

TEST(TimedRepair, OvertakenRepairIsAbandoned) {
  Association a = lost_first_of_five();
  (void)gather_at(a, kStart + milliseconds(150));
  ASSERT_EQ(a.repairs_sent, 1u);
  // The five chunks used TSNs 1000 to 1004, so this one gets 1005 and leaves after the repair.
  write(a);
  EXPECT_EQ(tsns_of(gather_at(a, kStart + milliseconds(160))), (std::vector<uint32_t>{1005}));
  // TSN 1005, sent after the repair, arrives; the repaired 1000 still not.
  sack(a, 999, {{2, 6}}, kStart + milliseconds(170));
  // The SACK only lists the chunk as a candidate; the next gathering abandons it. At 170 ms the
  // chunk is still within its window, so being overtaken is what ends it, not age.
  ASSERT_EQ(a.repair_check, (std::vector<uint32_t>{1000}));
  auto g = gather_at(a, kStart + milliseconds(170));
  EXPECT_EQ(a.repairs_abandoned, 1u);
  ASSERT_EQ(g.forward_tsns.size(), 1u);
  // Only the abandoned chunk is skipped: the acknowledged ones need no skip.
  EXPECT_EQ(g.forward_tsns[0].new_cumulative_tsn, 1000u);
}

TEST(Shutdown, PendingDataLeavesAndIsAcknowledgedBeforeTheShutdown) {
  Association a = sender(ReliabilityType::Reliable, 0);
  // The first SACK then finds data still pending, so the test can show that an empty flight alone
  // does not start the shutdown.
  a.cwnd = 1062;  // two packets' worth of data, one per round trip
  write(a, 2000);
  ASSERT_TRUE(a.shutdown().has_value());
  EXPECT_EQ(a.state, AssociationState::ShutdownPending);
  auto g = gather_at(a, kStart);
  EXPECT_EQ(tsns_of(g), (std::vector<uint32_t>{1000}));
  EXPECT_EQ(std::ranges::count(g.types, ChunkType::Shutdown), 0);
  sack(a, 1000, {}, kStart);
  EXPECT_EQ(a.state, AssociationState::ShutdownPending);
  EXPECT_EQ(tsns_of(gather_at(a, kStart)), (std::vector<uint32_t>{1001}));
  sack(a, 1001, {}, kStart);
  // The state moves on as soon as the last SACK is handled, while the SHUTDOWN chunk itself waits
  // for the next gathering.
  EXPECT_EQ(a.state, AssociationState::ShutdownSent);
  g = gather_at(a, kStart);
  EXPECT_EQ(g.types, (std::vector<ChunkType>{ChunkType::Shutdown}));
}

// A SHUTDOWN from the peer stops neither the pending data nor its acknowledgement. The
// SHUTDOWN-ACK follows only once the last TSN has been acknowledged.
TEST(Shutdown, PeersShutdownStillLetsPendingDataLeave) {
  Association a = sender(ReliabilityType::Reliable, 0);
  write(a, 100);
  ChunkShutdown shutdown;
  shutdown.cumulative_tsn_ack = 76;
  feed(a, packet_of(kLocalAid, shutdown));
  EXPECT_EQ(a.state, AssociationState::ShutdownReceived);
  EXPECT_EQ(tsns_of(gather_at(a, kStart)), (std::vector<uint32_t>{1000}));
  sack(a, 1000, {}, kStart);
  EXPECT_EQ(a.state, AssociationState::ShutdownAckSent);
  EXPECT_EQ(gather_at(a, kStart).types, (std::vector<ChunkType>{ChunkType::ShutdownAck}));
}

TEST(Shutdown, ExpiredLastMessageLetsTheShutdownGo) {
  Association a = sender(ReliabilityType::Timed, 100);
  write(a);
  (void)gather_at(a, kStart);
  // Shuts the window while the first message is in flight, so the second can only expire.
  a.rwnd = 0;
  write(a);
  (void)gather_at(a, kStart);  // stamps the second message, which cannot leave
  ASSERT_TRUE(a.shutdown().has_value());
  sack(a, 1000, {}, kStart);
  // Nothing is in flight any more, but the second message is still pending and holds the shutdown
  // back.
  EXPECT_EQ(a.state, AssociationState::ShutdownPending);
  // No further SACK will come to move the state on. The gathering that drops the expired message
  // must therefore also start the shutdown and send its chunk, or the association would stay in
  // ShutdownPending.
  auto g = gather_at(a, kStart + milliseconds(100));
  EXPECT_TRUE(g.data.empty());
  EXPECT_EQ(a.state, AssociationState::ShutdownSent);
  EXPECT_EQ(std::ranges::count(g.types, ChunkType::Shutdown), 1);
}

}  // namespace
}  // namespace telvo::sctp::testing
