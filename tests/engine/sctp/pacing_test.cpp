// The pacer inside the association: created by the first RTT measurement
// unless pacing is off, its window in place of the classic one, its token
// wait and deadline, fast retransmission under its tokens, and the rate
// sample handed to the carrier.
#include <gtest/gtest.h>

#include "tests/engine/sctp/data_fixture.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;

Association sender(bool pacing) {
  Association a = established_server();
  a.pacing_disabled = !pacing;
  EXPECT_TRUE(a.open_local_stream(1).has_value());
  return a;
}

void write(Association& a, size_t size, int count = 1) {
  for (int i = 0; i < count; ++i)
    ASSERT_TRUE(a.stream_write(1, std::vector<uint8_t>(size, 3), PayloadProtocolIdentifier::Binary).has_value());
}

void sack(Association& a, uint32_t cum, std::vector<GapAckBlock> blocks, Instant now) {
  feed(a, packet_of(kLocalAid, sack_of(cum, std::move(blocks))), now);
}

TEST(Pacing, FirstRoundTripCreatesThePacerUnlessSwitchedOff) {
  for (bool pacing : {false, true}) {
    SCOPED_TRACE(pacing);
    Association a = sender(pacing);
    EXPECT_EQ(a.cwnd, 4360u);
    write(a, 100, 3);
    (void)gather_at(a, kStart);
    write(a, 100);  // still pending after the SACK
    sack(a, 1001, {}, kStart + milliseconds(40));  // two chunks newly acknowledged
    const auto sample = a.rate_sample(kStart + milliseconds(40));
    EXPECT_EQ(sample.pending_bytes, 100u);
    if (!pacing) {
      EXPECT_FALSE(a.pacer.has_value());
      EXPECT_EQ(a.cwnd, 4360u + 200u);  // slow start alone
      EXPECT_EQ(sample, (SctpRateSample{100, 0, 0, 0, 0}));
      continue;
    }
    ASSERT_TRUE(a.pacer.has_value());
    EXPECT_EQ(a.pacer->min_rtt(), milliseconds(40));
    // The starting rate: ten MTUs per first round trip, 10 x 1090 bytes
    // per 40 ms (above the 250000 B/s floor). Nothing measured as delivered
    // yet, and growing fast: (M + M) at that rate, 80 ms x 272500 B/s.
    EXPECT_EQ(a.cwnd, 21800u);
    EXPECT_EQ(sample.pacing_kbps, 2180u);
    EXPECT_EQ(sample.min_rtt_ms, 40u);
  }
}

TEST(Pacing, SendWaitsForTokensAndTheDeadlineWakesIt) {
  Association a = sender(true);
  write(a, 100, 3);
  (void)gather_at(a, kStart);
  sack(a, 1001, {}, kStart + milliseconds(40));
  ASSERT_TRUE(a.pacer.has_value());
  const Instant t = kStart + milliseconds(40);
  a.pacer->rate_estimate = 250000;
  a.pacer->refill(t, a.mtu);
  a.pacer->tokens = -2000;
  write(a, 100);
  EXPECT_TRUE(gather_at(a, t).data.empty());
  EXPECT_TRUE(a.pacer->waiting_for_tokens);
  const Instant wake = t + std::chrono::microseconds(8050);
  EXPECT_EQ(a.poll_timeout(), wake);
  EXPECT_TRUE(gather_at(a, wake - milliseconds(1)).data.empty());
  EXPECT_EQ(gather_at(a, wake).data.size(), 1u);
  EXPECT_FALSE(a.pacer->waiting_for_tokens);
}

TEST(Pacing, FastRetransmissionsLeaveWhileTokensLast) {
  // Six chunks of 1000 bytes, one per packet; 1000 to 1002 are lost and
  // SACKs for 1003 to 1005 report them missing three times.
  for (bool pacing : {false, true}) {
    SCOPED_TRACE(pacing);
    Association a = sender(pacing);
    a.cwnd = 100000;
    write(a, 1000, 6);
    EXPECT_EQ(gather_at(a, kStart).data.size(), 6u);
    for (uint16_t end = 4; end <= 6; ++end) sack(a, 999, {{4, end}}, kStart + milliseconds(20));
    EXPECT_EQ(a.pacer.has_value(), pacing);
    auto g = gather_at(a, kStart + milliseconds(20));
    if (pacing) {
      EXPECT_EQ(tsns_of(g), (std::vector<uint32_t>{1000, 1001, 1002}));
      EXPECT_EQ(g.datagrams, 3u);
      continue;
    }
    EXPECT_EQ(tsns_of(g), (std::vector<uint32_t>{1000}));
    a.fast_retransmit_pending = true;
    EXPECT_EQ(tsns_of(gather_at(a, kStart + milliseconds(20))), (std::vector<uint32_t>{1001}));
  }
}

TEST(Pacing, T3ExpiryKeepsThePacersWindow) {
  Association a = sender(true);
  write(a, 100, 3);
  (void)gather_at(a, kStart);
  sack(a, 1001, {}, kStart + milliseconds(40));
  const uint32_t ssthresh = a.ssthresh;
  a.handle_timeout(*a.timer(TimerKind::T3Rtx).deadline);
  EXPECT_EQ(a.cwnd, a.pacer->window_bytes(a.pacer->last_refill, a.mtu));
  EXPECT_EQ(a.ssthresh, ssthresh);
  EXPECT_EQ(a.pacer->t3_expiries_since_sack, 1u);
}

}  // namespace
}  // namespace telvo::sctp::testing
