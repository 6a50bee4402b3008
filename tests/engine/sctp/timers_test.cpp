// The six association timers: expiry at the deadline, back-off, limits and
// what each expiry does.
#include <gtest/gtest.h>

#include "tests/engine/sctp/association_fixture.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// An expiry is due once now reaches the deadline. One nanosecond earlier the call must change
// nothing, neither the queue nor the deadline.
TEST(Timers, ADeadlineEqualToNowExpiresOneNanosecondLaterDoesNot) {
  Association a = make_association(Side::Client);
  a.start_handshake(kStart);
  // Drops what the start of the handshake queued, so the checks below see only what an expiry
  // adds.
  a.control_packets.clear();
  const Instant deadline = *a.timer(TimerKind::T1Init).deadline;
  EXPECT_EQ(deadline, kStart + milliseconds(500));
  a.handle_timeout(deadline - nanoseconds(1));
  EXPECT_TRUE(a.control_packets.empty());
  EXPECT_EQ(a.poll_timeout(), deadline);
  a.handle_timeout(deadline);
  EXPECT_EQ(queued_types(a), std::vector<ChunkType>{ChunkType::Init});
  // The first expiry raises the count to 1, so the next interval is 500 * 2 = 1000 ms.
  EXPECT_EQ(a.poll_timeout(), deadline + milliseconds(1000));
}

TEST(Timers, BackOffDoublesUpToTheCap) {
  struct Case {
    uint64_t count;
    int64_t ms;
  };
  Association a = make_association(Side::Client);
  // The interval is 500 ms doubled once per count: 6 gives 32000, while 7 would give 64000 and is
  // cut to 60000. Shifting a 64-bit value by 64 or more is undefined in C++, so the huge counts
  // need a bound before any shift.
  for (auto [count, ms] : {Case{0, 500}, Case{1, 1000}, Case{3, 4000}, Case{6, 32000}, Case{7, 60000}, Case{30, 60000},
                           Case{31, 60000}, Case{64, 60000}, Case{~uint64_t{0}, 60000}}) {
    a.timer(TimerKind::T3Rtx).retransmit_count = count;
    EXPECT_EQ(a.backoff_interval(TimerKind::T3Rtx), milliseconds(ms)) << count;
  }
  // A base above the cap is capped too.
  a.rto_ms = 100000;
  // Without doubling, only the base itself can exceed the cap.
  a.timer(TimerKind::T3Rtx).retransmit_count = 0;
  EXPECT_EQ(a.backoff_interval(TimerKind::T3Rtx), milliseconds(60000));
}

// A deadline equal to now still counts as running; restarting then would move it to 1000 ms before
// its expiry was handled. One millisecond later it has passed, and the new one is 501 + 500 = 1001
// ms.
TEST(Timers, StartIfIdleKeepsARunningDeadline) {
  Association a = make_association(Side::Client);
  a.start_timer(TimerKind::T3Rtx, kStart);
  a.start_timer_if_idle(TimerKind::T3Rtx, kStart + milliseconds(500));  // deadline == now: kept
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, kStart + milliseconds(500));
  a.start_timer_if_idle(TimerKind::T3Rtx, kStart + milliseconds(501));  // passed: restarted
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, kStart + milliseconds(1001));
}

TEST(Timers, AckExpiryRequestsAnImmediateSackAndIsNotRearmed) {
  Association a = make_association(Side::Server);
  // Both deadlines are set directly so that one handle_timeout call finds two timers due.
  a.timer(TimerKind::Ack).deadline = kStart;
  a.timer(TimerKind::T3Rtx).deadline = kStart;
  a.handle_timeout(kStart);
  EXPECT_EQ(a.ack_state, Association::AckState::Immediate);
  EXPECT_EQ(a.ack_expiries, 1u);
  EXPECT_FALSE(a.timer(TimerKind::Ack).deadline.has_value());
  // T3-rtx, due in the same pass, re-armed with its doubled interval.
  EXPECT_EQ(a.timer(TimerKind::T3Rtx).deadline, kStart + milliseconds(1000));
}

// One timer serves both sides of the shutdown. The side that began it marks SHUTDOWN for sending
// again, and the side that answered marks SHUTDOWN ACK instead.
TEST(Timers, T2ResendsWhatTheShutdownStateNeeds) {
  Association a = established_server();
  ASSERT_TRUE(a.shutdown());
  EXPECT_EQ(queued_types(a), std::vector<ChunkType>{ChunkType::Shutdown});
  a.handle_timeout(kStart + milliseconds(500));
  EXPECT_TRUE(a.send_shutdown);
  EXPECT_EQ(a.timer(TimerKind::T2Shutdown).deadline, kStart + milliseconds(1500));

  Association b = established_server();
  feed(b, packet_of(kLocalAid, ChunkShutdown()));
  EXPECT_EQ(queued_types(b), std::vector<ChunkType>{ChunkType::ShutdownAck});
  b.handle_timeout(kStart + milliseconds(500));
  EXPECT_TRUE(b.send_shutdown_ack);
  EXPECT_FALSE(b.send_shutdown);
}

TEST(Timers, SkippedExpiryIsNotCounted) {
  Association a = make_association(Side::Client);
  // This must be a reference, since the checks below read the timer after the association has
  // changed it.
  auto& t = a.timer(TimerKind::Reconfig);
  t.retransmit_count = 2;
  t.skip_next_count = true;
  a.start_timer(TimerKind::Reconfig, kStart);
  EXPECT_EQ(t.deadline, kStart + milliseconds(2000));
  a.handle_timeout(kStart + milliseconds(2000));
  // The expiry uses up the skip flag and leaves the count at 2, so the interval stays 500 * 4 =
  // 2000 ms. Had it been counted, the next deadline would be at 6000 ms, not 4000.
  EXPECT_EQ(t.retransmit_count, 2u);
  EXPECT_FALSE(t.skip_next_count);
  EXPECT_EQ(t.deadline, kStart + milliseconds(4000));
}

TEST(Timers, LimitReachedLeavesAPendingErrorAndStops) {
  auto config = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
  config->init_retransmit_limit = 2;
  Association a = make_association(Side::Client, config);
  a.start_handshake(kStart);
  // The INIT ACK moves the client on to the cookie step; clearing the queue then leaves only
  // resent COOKIE ECHO chunks to be counted.
  feed(a, packet_of(kLocalAid, peer_init_ack(shared_hex("01 02"))));
  a.control_packets.clear();
  for (int expiry = 1; expiry <= 3; ++expiry) {
    // Stops the test if no timer is armed, because the next line dereferences the optional.
    ASSERT_TRUE(a.poll_timeout().has_value()) << expiry;
    a.handle_timeout(*a.poll_timeout());
  }
  // With a limit of 2, the first two expiries resend and the third only records the error and arms
  // nothing. The state does not change; the failure reaches the caller through poll_event.
  EXPECT_EQ(queued_types(a), (std::vector<ChunkType>{ChunkType::CookieEcho, ChunkType::CookieEcho}));
  EXPECT_EQ(a.pending_error, SctpError(SctpError::ErrHandshakeCookieEcho));
  EXPECT_EQ(a.poll_timeout(), std::nullopt);
  EXPECT_EQ(a.state, AssociationState::CookieEchoed);
  EXPECT_EQ(a.poll_event(), AssociationEvent::failed(SctpError::ErrHandshakeCookieEcho));
}

}  // namespace
}  // namespace telvo::sctp::testing
