/*
 * Drives the sending side of a stream and its resend cache with a clock passed in by hand. A
 * packet is enqueued, becomes visible to the queue report and to next_packet once account_queued
 * has run, and is completed by sent, after which it can be asked for again. next_packet also
 * serves resends and padding, both of which need an RTX SSRC. The cache tests look at slot growth,
 * age and size classes apart from the stream.
 */
#include "engine/media/streams/stream_tx.h"

#include <gtest/gtest.h>

#include "engine/common/random.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

RtpPacket packet(uint64_t seq, size_t size) {
  RtpPacket p;
  p.seq = SeqNo{seq};
  p.payload.assign(size, 0xAB);
  p.nackable = true;
  return p;
}

Instant t0() { return beginning_of_time() + 10s; }

// A packet sits in slot seq % slot count, so two live packets can collide. The cache then grows up
// to its maximum, and once there the newer packet takes the slot.
TEST(ResendCache, GrowthAndEviction) {
  struct Step {
    uint64_t seq;
    Duration at;  // after t0
    size_t slots_after;
  };
  struct Case {
    const char* name;
    size_t max;
    std::vector<Step> steps;
    std::vector<uint64_t> held;
    std::vector<uint64_t> gone;
  };
  // In the capped case 12 slots separate 3 and 13 (slots 3 and 1), but 15 % 12 is 3 again and
  // replaces packet 3. Age is measured against the packet being inserted: 3 s is kept, 3.5 s is
  // evicted.
  const std::vector<Case> cases = {
      {"no collision keeps ten slots", 2000, {{1, 0ms, 10}, {2, 0ms, 10}, {9, 0ms, 10}}, {1, 2, 9}, {}},
      // 13 lands on 13 % 10 = 3 beside a live 3: grow by a third to 13.
      {"collision grows to 13", 2000, {{3, 0ms, 10}, {13, 0ms, 13}}, {3, 13}, {}},
      {"growth stops at the maximum", 12, {{3, 0ms, 10}, {13, 0ms, 12}, {15, 0ms, 12}}, {13, 15}, {3}},
      {"at the maximum the older packet is overwritten", 10, {{3, 0ms, 10}, {13, 0ms, 10}}, {13}, {3}},
      {"old packets are evicted from the front", 2000, {{1, 0ms, 10}, {2, 1s, 10}, {3, 3500ms, 10}}, {2, 3}, {1}},
      {"exactly the maximum age is kept", 2000, {{1, 0ms, 10}, {2, 3s, 10}}, {1, 2}, {}},
      {"older than the first kept is dropped", 2000, {{5, 0ms, 10}, {4, 0ms, 10}}, {5}, {4}},
  };
  for (const auto& c : cases) {
    ResendCache cache(c.max);
    for (const auto& step : c.steps) {
      cache.insert(packet(step.seq, 100), t0() + step.at);
      EXPECT_EQ(cache.slot_count(), step.slots_after) << c.name << " after " << step.seq;
    }
    for (uint64_t seq : c.held) EXPECT_NE(cache.get(SeqNo{seq}), nullptr) << c.name << " " << seq;
    for (uint64_t seq : c.gone) EXPECT_EQ(cache.get(SeqNo{seq}), nullptr) << c.name << " " << seq;
  }
}

TEST(ResendCache, SizeBucketsFindTheLargestFittingPacket) {
  ResendCache cache(2000);
  // The bucket numbers fit size / 25 rounded down. A search looks strictly below the bucket of its
  // limit, so 50 (bucket 2) finds the 30-byte packet and 25 (bucket 1) does not.
  cache.insert(packet(1, 30), t0());    // bucket 1
  cache.insert(packet(2, 260), t0());   // bucket 10
  cache.insert(packet(3, 1100), t0());  // bucket 44
  EXPECT_EQ(cache.sized_below(2024), SeqNo{3});
  EXPECT_EQ(cache.sized_below(1100), SeqNo{2});  // bucket 44 is not below 44
  EXPECT_EQ(cache.sized_below(50), SeqNo{1});
  EXPECT_EQ(cache.sized_below(25), std::nullopt);
  cache.clear();
  EXPECT_EQ(cache.sized_below(2024), std::nullopt);
  EXPECT_EQ(cache.slot_count(), 10u);
}

class StreamTxTest : public ::testing::Test {
 protected:
  // Passing std::nullopt makes a stream without RTX. The streams share one generator with a fixed
  // seed, so starting numbers differ between streams but repeat from run to run.
  StreamTx make(std::optional<Ssrc> rtx = Ssrc{2}) {
    return StreamTx(Ssrc{1}, rtx, SendQueueId{Mid::from_text("v"), std::nullopt}, 1200, random);
  }
  // Queues, counts and sends one regular packet of `size`.
  void send_regular(StreamTx& s, size_t size, Instant now) {
    RtpPacket p = packet(s.next_seq().value, size);
    s.enqueue_packet(std::move(p));
    // Without this step next_packet would have nothing to give.
    s.account_queued(now);
    auto next = s.next_packet(now);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(next);
    ASSERT_EQ(next->kind, NextPacket::Kind::Regular);
    s.sent(*next, now, Pt{96}, true);
  }
  SeededRandom random{7};
};

// The upper bound keeps the top bit of the 16-bit number clear, so a stream does not start close
// to its first wrap.
TEST_F(StreamTxTest, SequenceCountersStartBetween1And32767) {
  for (int i = 0; i < 50; ++i) {
    auto s = make();
    const auto seq = s.next_seq().value;
    EXPECT_GE(seq, 1u);
    EXPECT_LE(seq, 32767u);
  }
}

TEST_F(StreamTxTest, QueueAccountingAndReport) {
  auto s = make();
  s.enqueue_packet(packet(s.next_seq().value, 100));
  s.enqueue_packet(packet(s.next_seq().value, 200));
  // Not yet counted: the queue reports empty and gives nothing.
  EXPECT_EQ(s.queue_report(t0()).packet_count, 0u);
  s.account_queued(t0());
  // queue_time_origin sums the waits of all queued packets: two packets at 10 ms each make 20 ms.
  // The size is payload bytes, 100 + 200.
  auto report = s.queue_report(t0() + 10ms);
  EXPECT_EQ(report.packet_count, 2u);
  EXPECT_EQ(report.size, 300u);
  EXPECT_EQ(report.queue_time_origin, 20ms);
  EXPECT_EQ(report.priority, QueuePriority::Media);
  EXPECT_EQ(report.first_unsent, t0());
  auto next = s.next_packet(t0() + 10ms);
  ASSERT_TRUE(next);
  s.sent(*next, t0() + 10ms, Pt{96}, true);
  report = s.queue_report(t0() + 20ms);
  EXPECT_EQ(report.packet_count, 1u);
  EXPECT_EQ(report.queue_time_origin, 20ms);  // 30 ms in all, less the 10 ms the sent one waited
  EXPECT_EQ(report.last_emitted, t0() + 10ms);
}

// Without an RTX SSRC the request is dropped when it is made, so nothing lingers in the queue.
TEST_F(StreamTxTest, NackResendsOnRtxAndNeverWithoutRtxSsrc) {
  for (const bool with_rtx : {true, false}) {
    auto s = make(with_rtx ? std::optional<Ssrc>(Ssrc{2}) : std::nullopt);
    send_regular(s, 100, t0());
    const SeqNo sent = s.last_sent_seq();
    s.request_resend(sent, t0() + 5ms, 0ms);
    s.request_resend(SeqNo{sent.value + 100}, t0() + 5ms, 0ms);  // never sent: not queued
    EXPECT_EQ(s.resends_queued(), with_rtx ? 1u : 0u);
    auto next = s.next_packet(t0() + 6ms);
    if (!with_rtx) {
      EXPECT_FALSE(next);  // nothing queued, no padding without RTX
      continue;
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, NextPacket::Kind::Resend);
    // The packet from the cache still carries its original sequence number.
    EXPECT_EQ(next->packet->seq, sent);
    EXPECT_EQ(s.packets_resent(), 1u);
  }
}

TEST_F(StreamTxTest, ResendRatioCapEmptiesTheResendQueue) {
  auto s = make();
  send_regular(s, 100, t0());
  const SeqNo first = s.last_sent_seq();
  // One resend of 100 against 100 sent: the ratio 0.5 is above 0.15 once
  // computed, but it is computed at most every 50 ms.
  s.request_resend(first, t0(), 0ms);
  ASSERT_TRUE(s.next_packet(t0() + 60ms));
  s.request_resend(first, t0() + 70ms, 0ms);
  auto again = s.next_packet(t0() + 70ms);  // within 50 ms: the old ratio 0 holds
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, NextPacket::Kind::Resend);
  // The last ratio dates from 60 ms, so it is computed anew here: 200 resent bytes out of 300 in
  // all is about 0.67, above the cap. The request is discarded and not kept for later.
  s.request_resend(first, t0() + 120ms, 0ms);
  EXPECT_FALSE(s.next_packet(t0() + 120ms));
  EXPECT_EQ(s.resends_queued(), 0u);
}

TEST_F(StreamTxTest, PaddingSelection) {
  struct Case {
    uint64_t request;
    bool cached_large;
    NextPacket::Kind kind;
    uint8_t padding;
    uint64_t left;
  };
  // Blank padding is held between 16 and 240 bytes. A request of 10 is rounded up and leaves 0,
  // not a negative rest; 300 gives 240 and leaves 60 for the next call. A cached packet of 500
  // bytes covers 300 in one go and needs no padding bytes of its own.
  const std::vector<Case> cases = {
      {50, false, NextPacket::Kind::BlankPadding, 50, 0},
      {10, false, NextPacket::Kind::BlankPadding, 16, 0},
      {300, false, NextPacket::Kind::BlankPadding, 240, 60},
      {300, true, NextPacket::Kind::RtxPadding, 0, 0},
  };
  for (const auto& c : cases) {
    auto s = make();
    send_regular(s, c.cached_large ? 500 : 1100, t0());  // 1100 is above any limit of these requests
    s.set_padding_request(c.request);
    auto next = s.next_packet(t0() + 1ms);
    ASSERT_TRUE(next) << c.request;
    EXPECT_EQ(next->kind, c.kind) << c.request;
    EXPECT_EQ(next->padding, c.padding) << c.request;
    EXPECT_EQ(s.padding_request(), c.left) << c.request;
  }
  // A stream without RTX cannot send padding, so the request is cleared and does not wait.
  auto plain = make(std::nullopt);
  plain.set_padding_request(100);
  EXPECT_FALSE(plain.next_packet(t0()));
  EXPECT_EQ(plain.padding_request(), 0u);
}

// One packet has been sent and one is waiting when the reset comes. The sent count survives, while
// queue, padding request and resend cache are emptied.
TEST_F(StreamTxTest, ResetKeepsCountersAndDropsPackets) {
  auto s = make();
  send_regular(s, 100, t0());
  s.enqueue_packet(packet(s.next_seq().value, 100));
  // Counting the waiting packet first gives the queue report something to lose in the reset.
  s.account_queued(t0());
  s.set_padding_request(100);
  s.reset();
  EXPECT_EQ(s.queued(), 0u);
  EXPECT_EQ(s.padding_request(), 0u);
  EXPECT_EQ(s.packets(), 1u);
  EXPECT_EQ(s.queue_report(t0()).packet_count, 0u);
  EXPECT_EQ(s.resend_cache().first_kept(), std::nullopt);
}

}  // namespace
}  // namespace telvo::media
