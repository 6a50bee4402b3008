#include <gtest/gtest.h>

#include "engine/media/pacer/media_pacer.h"
#include "engine/media/pacer/pacer_budget.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;

const Instant t0 = Instant::from_nanos(0) + 100s;

SendQueueId queue(const char* mid) { return SendQueueId{Mid::from_text(mid), std::nullopt}; }

PacerQueueReport media(const char* mid, uint32_t packets, uint64_t size, Instant at = t0) {
  PacerQueueReport r;
  r.created_at = at;
  r.id = queue(mid);
  r.packet_count = packets;
  r.size = size;
  r.priority = packets > 0 ? QueuePriority::Media : QueuePriority::Empty;
  return r;
}

PacerQueueReport padding_only(const char* mid, OptInstant last_emitted) {
  PacerQueueReport r = media(mid, 0, 0);
  r.use_for_padding = true;
  r.last_emitted = last_emitted;
  return r;
}

TEST(PacerBudget, EarnsSpendsAndMarksFull) {
  PacerBudget b;
  b.set_rate(Bitrate::mbps(1));
  EXPECT_DOUBLE_EQ(b.rate().as_f64(), 650'000);
  EXPECT_EQ(b.window(), 40'625);  // 500 ms of 650 kbit/s
  b.spend(5000, t0);              // starts the clock only
  EXPECT_EQ(b.balance(), 0);
  EXPECT_EQ(b.last_update(), t0);

  struct Step {
    uint64_t bytes;
    Duration after;
    int64_t balance;
    bool full;
  };
  const Step steps[] = {
      {0, 400ms, 32'500, false},       // fill 0.8 is not above the high mark
      {0, 100ms, 40'625, true},        // capped at the window
      {0, 10s, 40'625, true},          // carries, still capped
      {15'000, 0ms, 25'625, true},     // fill 0.63: between the marks keeps the mark
      {10'000, 0ms, 15'625, false},    // fill 0.38 clears it
      {200'000, 0ms, -40'625, false},  // debt is capped at the window too
      {0, 250ms, -20'312, false},      // 20312.5 earned rounds away from zero
  };
  Instant now = t0;
  for (const auto& s : steps) {
    now += s.after;
    b.spend(s.bytes, now);
    EXPECT_EQ(b.balance(), s.balance) << s.bytes << " after " << s.after.count();
    EXPECT_EQ(b.full_since().has_value(), s.full) << s.bytes << " after " << s.after.count();
  }
  // A lower rate shrinks the window and clamps the balance into it.
  b.set_rate(Bitrate::kbps(100));
  EXPECT_EQ(b.window(), 4063);
  EXPECT_EQ(b.balance(), -4063);
  // Peer-derived nonsense never poisons the account.
  b.set_rate(Bitrate(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(b.window(), 0);
  b.spend(std::numeric_limits<uint64_t>::max(), now + 1s);
  EXPECT_EQ(b.balance(), 0);
}

TEST(PacedPacer, RatesFromEstimate) {
  struct Case {
    double estimate;
    bool overuse, padding;
    double padding_rate, base_rate;
  };
  const Case cases[] = {
      {1'000'000, false, true, 50'000, 1'100'000},
      {1'000'000, true, true, 0, 1'100'000},
      {1'000'000, false, false, 0, 1'100'000},
      {30'000, false, true, 30'000, 33'000},
  };
  for (const auto& c : cases) {
    PacedPacer p(Bitrate::kbps(300));
    EXPECT_DOUBLE_EQ(p.base_rate().as_f64(), 600'000);
    p.set_rates(Bitrate(c.estimate), c.overuse, c.padding);
    EXPECT_DOUBLE_EQ(p.padding_rate().as_f64(), c.padding_rate) << c.estimate << c.overuse << c.padding;
    EXPECT_NEAR(p.base_rate().as_f64(), c.base_rate, 1e-6) << c.estimate << c.overuse << c.padding;
  }
}

TEST(PacedPacer, PaddingRequestIsFiveMillisecondsOfThePaddingRate) {
  struct Case {
    double estimate;
    uint64_t bytes;
  };
  // 50 kbit/s is the highest padding rate: 31.25 bytes; 20 kbit/s: 12.5
  // rounds away from zero.
  for (const Case c : {Case{1'000'000, 31}, Case{20'000, 13}}) {
    PacedPacer p(Bitrate::kbps(300));
    p.set_rates(Bitrate(c.estimate), false, true);
    // The later emitted of two padding queues carries the padding.
    p.handle_timeout(t0, {padding_only("a", t0 - 5ms), padding_only("b", t0 - 1ms), padding_only("c", std::nullopt)});
    auto req = p.take_padding_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->bytes, c.bytes);
    EXPECT_EQ(req->queue, queue("b"));
    EXPECT_FALSE(p.take_padding_request());
    EXPECT_EQ(p.poll_queue(), queue("b"));
  }
  // No padding while media waits, or while a debt is open.
  PacedPacer p(Bitrate::kbps(300));
  p.set_rates(Bitrate::mbps(1), false, true);
  p.handle_timeout(t0, {padding_only("a", std::nullopt), media("m", 1, 1000)});
  EXPECT_FALSE(p.take_padding_request());
  EXPECT_EQ(p.poll_queue(), queue("m"));
  p.register_send(t0, 1000);
  p.handle_timeout(t0 + 1ms, {padding_only("a", std::nullopt)});
  EXPECT_FALSE(p.take_padding_request());
  // It waits for the larger drain: 862 B of media at 1.1 Mbit/s (6.3 ms)
  // or 994 B of padding at 50 kbit/s (159.04 ms).
  EXPECT_EQ(p.poll_reason(), PollReason::Padding);
  EXPECT_EQ(p.padding_debt(), 1000 - 6);
  EXPECT_EQ(*p.poll_instant(), t0 + 1ms + Duration(159'040'000));
}

TEST(PacedPacer, QueueTimeRaisesThePacingRate) {
  struct Case {
    uint32_t packets;
    uint64_t size;
    Duration waited_each;  // every packet has waited this long
    double rate;
  };
  const Case cases[] = {
      {100, 100'000, 2s, 800'000'000},        // at the limit: as if 1 ms were left
      {100, 100'000, 3s, 800'000'000},        // past it: the same
      {100, 100'000, 1s, 800'000},            // 1 s left
      {100, 10'000'000, 2s, 10'000'000'000},  // capped at 10 Gbit/s
      {10, 1000, 0s, 200'000},                // plenty of time: the base rate
  };
  for (const auto& c : cases) {
    PacedPacer p(Bitrate::kbps(100));
    PacerQueueReport r = media("m", c.packets, c.size);
    r.queue_time_origin = c.waited_each * c.packets;
    p.handle_timeout(t0, {r});
    EXPECT_DOUBLE_EQ(p.current_rate().as_f64(), c.rate) << c.packets << " " << c.size;
  }
}

TEST(PacedPacer, MediaWaitsForItsDebtBeyondFortyMilliseconds) {
  // 2 Mbit/s: 63000 bytes take 252 ms, so the limit is 40 ms.
  struct Case {
    int64_t debt;
    Duration wait;
  };
  for (const Case c : {Case{7'500, 0ms}, Case{10'000, 40ms}, Case{12'500, 50ms}}) {
    PacedPacer p(Bitrate::mbps(1));
    p.handle_timeout(t0, {media("m", 5, 5000)});
    EXPECT_EQ(p.poll_reason(), PollReason::FirstSend);
    ASSERT_EQ(p.poll_queue(), queue("m"));
    p.register_send(t0, static_cast<uint64_t>(c.debt));
    p.handle_timeout(t0, {media("m", 4, 4000)});
    EXPECT_EQ(p.media_debt(), c.debt);
    EXPECT_EQ(p.poll_reason(), PollReason::Media);
    EXPECT_EQ(*p.poll_instant(), t0 + c.wait) << c.debt;
    EXPECT_EQ(p.poll_queue().has_value(), c.wait == 0ms) << c.debt;
  }
}

TEST(PacedPacer, DebtsDrainAndAreCapped) {
  PacedPacer p(Bitrate::mbps(1));  // 2 Mbit/s
  p.handle_timeout(t0, {media("m", 1, 1000)});
  p.register_send(t0, 1'000'000);
  EXPECT_EQ(p.media_debt(), 125'000);  // half a second of the rate
  p.handle_timeout(t0 + 100ms, {});
  EXPECT_EQ(p.media_debt(), 100'000);
  p.handle_timeout(t0 + 10s, {});
  EXPECT_EQ(p.media_debt(), 0);
}

TEST(PacedPacer, OneQueuePerTimeoutStep) {
  PacedPacer p(Bitrate::mbps(1));
  p.handle_timeout(t0, {media("m", 3, 3000)});
  EXPECT_EQ(p.poll_queue(), queue("m"));
  EXPECT_EQ(p.poll_queue(), std::nullopt);
  EXPECT_EQ(p.poll_reason(), PollReason::Polled);
  EXPECT_EQ(*p.poll_instant(), t0 + 1us);
  p.register_send(t0, 1000);
  p.handle_timeout(t0 + 1us, {media("m", 2, 2000)});
  EXPECT_EQ(p.poll_queue(), queue("m"));
}

TEST(PacedPacer, ChoosesUnpacedThenPriorityThenOldestEmission) {
  PacedPacer p(Bitrate::mbps(1));
  p.handle_timeout(t0, {media("m", 1, 1000)});
  ASSERT_TRUE(p.poll_queue());
  p.register_send(t0, 100);

  PacerQueueReport unpaced = media("u", 1, 100);
  unpaced.unpaced = true;
  unpaced.first_unsent = t0 + 3ms;
  p.handle_timeout(t0 + 1ms, {media("m", 1, 1000), unpaced});
  EXPECT_EQ(p.poll_reason(), PollReason::Unpaced);
  EXPECT_EQ(*p.poll_instant(), t0 + 3ms);
  EXPECT_FALSE(p.poll_queue());  // its instant has not come
  p.handle_timeout(t0 + 3ms, {media("m", 1, 1000), unpaced});
  EXPECT_EQ(p.poll_queue(), queue("u"));

  PacerQueueReport pad = media("p", 1, 100);
  pad.priority = QueuePriority::Padding;
  PacerQueueReport recent = media("r", 1, 100);
  recent.last_emitted = t0 + 2ms;
  PacerQueueReport older = media("o", 1, 100);
  older.last_emitted = t0 + 1ms;
  p.handle_timeout(t0 + 4ms, {pad, recent, older});
  EXPECT_EQ(p.poll_queue(), queue("o"));
  p.handle_timeout(t0 + 5ms, {pad, recent, media("n", 1, 100)});
  EXPECT_EQ(p.poll_queue(), queue("n"));  // never emitted counts as earliest
}

TEST(ImmediatePacer, RoundRobinOverQueuesWithPackets) {
  MediaPacer p = MediaPacer::immediate();
  EXPECT_EQ(p.paced_state(), nullptr);
  p.handle_timeout(t0, {media("a", 3, 3000), media("e", 0, 0), media("b", 2, 2000)});
  std::string order;
  Instant now = t0;
  while (auto q = p.poll_queue()) {
    EXPECT_EQ(p.poll_instant(), t0);
    order += q->mid.text();
    now += 1ms;
    p.register_send(now, 1000, *q);
  }
  EXPECT_EQ(order, "ababa");
  p.handle_timeout(now, {media("a", 1, 1000), media("b", 1, 1000)});
  EXPECT_FALSE(p.poll_instant());
  EXPECT_EQ(p.poll_queue(), queue("b"));  // a went last
}

TEST(PacerQueueReport, MergesFieldByField) {
  PacerQueueReport a = media("a", 2, 200, t0 + 1ms);
  a.queue_time_origin = 5ms;
  a.first_unsent = t0 + 3ms;
  PacerQueueReport b = media("a", 0, 0, t0);
  b.queue_time_origin = 1ms;
  b.last_emitted = t0 + 2ms;
  b.first_unsent = t0 + 1ms;
  a.merge(b);
  EXPECT_EQ(a.created_at, t0);
  EXPECT_EQ(a.packet_count, 2u);
  EXPECT_EQ(a.size, 200u);
  EXPECT_EQ(a.queue_time_origin, 6ms);
  EXPECT_EQ(a.last_emitted, t0 + 2ms);
  EXPECT_EQ(a.first_unsent, t0 + 1ms);
  EXPECT_EQ(a.priority, QueuePriority::Media);
}

}  // namespace
}  // namespace telvo::media
