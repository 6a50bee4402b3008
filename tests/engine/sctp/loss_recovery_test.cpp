// Loss recovery between two of our associations over the lossy in-memory
// wire, with the pacer and without it, at 5 and 10 % loss: a lost chunk, first sent or resent,
// is repaired by fast retransmission while later chunks are acknowledged, so
// T3-rtx expires only where nothing sent after the lost chunk came through;
// nothing is resent that the peer already had; and a receiver that reads
// again after its window shut has the sender going within one round trip.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "tests/engine/sctp/harness.h"
#include "tests/engine/sctp/test_chunks.h"

namespace telvo::sctp::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint16_t kStream = 1;
constexpr Duration kOneWay = milliseconds(10);

// Watches a sending side from the wire, independently of its bookkeeping:
// when each TSN last left and the highest TSN sent by then, and, for every
// SACK that reached it, the highest TSN that SACK newly acknowledged. At
// each T3-rtx expiry it judges whether the rules called for it: an expiry
// is avoidable when three SACKs acknowledged, after the earliest outstanding
// chunk last left, a TSN sent later than that (RFC 9260 section 7.2.4).
class SenderWatch final : public Peer {
 public:
  explicit SenderWatch(SctpSide& side) : side_(side) {}

  void receive(std::vector<uint8_t> bytes, Instant now) override {
    if (auto chunks = read_chunks(bytes)) {
      for (const auto& c : *chunks) {
        if (const auto* sack = c->as_any<ChunkSelectiveAck>()) note_sack(*sack, now);
      }
    }
    side_.receive(std::move(bytes), now);
  }

  std::vector<std::vector<uint8_t>> finish_input(Instant now) override {
    const auto* a = side_.association ? &*side_.association : nullptr;
    if (a && a->timer(TimerKind::T3Rtx).deadline && *a->timer(TimerKind::T3Rtx).deadline <= now) judge_expiry(*a);
    auto out = side_.finish_input(now);
    for (const auto& bytes : out) {
      auto chunks = read_chunks(bytes);
      if (!chunks) continue;
      for (const auto& c : *chunks) {
        const auto* d = c->as_any<ChunkPayloadData>();
        if (!d) continue;
        const uint64_t at = offset(d->tsn);
        auto& send = sends_[at];
        send.at = now;
        send.horizon = std::max(highest_sent_, at);
        highest_sent_ = std::max(highest_sent_, at);
      }
    }
    return out;
  }

  OptInstant poll_timeout() const override { return side_.poll_timeout(); }

  uint64_t avoidable_expiries = 0;
  uint64_t expiries_seen = 0;

 private:
  struct Send {
    Instant at;
    uint64_t horizon = 0;
  };
  struct SackSeen {
    Instant at;
    uint64_t cum = 0;
    std::optional<uint64_t> newly_highest;
  };

  // TSNs as distances from the one before the first DATA, so they order
  // across a wrap.
  uint64_t offset(uint32_t tsn) {
    if (!base_) base_ = tsn - 1;
    return static_cast<uint32_t>(tsn - *base_);
  }

  void note_sack(const ChunkSelectiveAck& sack, Instant now) {
    if (!base_) return;
    SackSeen seen{now, offset(sack.cumulative_tsn_ack), std::nullopt};
    const auto newly = [&](uint64_t t) {
      if (t > cum_ && acked_.insert(t).second) seen.newly_highest = std::max(seen.newly_highest.value_or(0), t);
    };
    for (uint64_t t = cum_ + 1; t <= seen.cum; ++t) newly(t);
    for (const auto& b : sack.gap_ack_blocks) {
      for (uint32_t i = b.start; i <= b.end; ++i) newly(seen.cum + i);
    }
    cum_ = std::max(cum_, seen.cum);
    sacks_.push_back(seen);
  }

  void judge_expiry(const Association& a) {
    ++expiries_seen;
    const auto first = a.inflight_queue.first_outstanding_tsn();
    if (!first || !base_) return;
    const uint64_t e = offset(*first);
    const auto send = sends_.find(e);
    if (send == sends_.end()) return;
    int evidence = 0;
    for (const auto& s : sacks_) {
      if (s.at > send->second.at && s.cum < e && s.newly_highest && *s.newly_highest > send->second.horizon) ++evidence;
    }
    if (evidence >= 3) ++avoidable_expiries;
  }

  SctpSide& side_;
  std::optional<uint32_t> base_;
  uint64_t highest_sent_ = 0;
  std::map<uint64_t, Send> sends_;
  std::vector<SackSeen> sacks_;
  std::set<uint64_t> acked_;
  uint64_t cum_ = 0;
};

std::vector<uint8_t> numbered(uint32_t n, size_t size) {
  std::vector<uint8_t> out(std::max<size_t>(size, 4), static_cast<uint8_t>(n * 7));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(n >> (8 * i));
  return out;
}

uint32_t number_of(const std::vector<uint8_t>& bytes) {
  return bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

struct Pair {
  Pair(WirePlan plan, bool paced)
      : client(11, TransportConfig::make(262144)),
        server(22, TransportConfig::make(262144)),
        watch(client),
        b(server),
        sim(watch, b, std::move(plan)) {
    client.connect(sim.now);
    EXPECT_TRUE(sim.run_for(seconds(10), [&] {
      return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
    }));
    if (!client.association || !server.association) return;
    for (auto* a : {&*client.association, &*server.association}) {
      a->pacing_disabled = !paced;
      if (!paced) a->pacer.reset();
    }
    EXPECT_TRUE(tx().open_local_stream(kStream).has_value());
  }
  Association& tx() { return *client.association; }
  Association& rx() { return *server.association; }
  // Reads what the receiver holds; the messages must come in write order.
  void read() {
    while (rx().streams.contains(kStream)) {
      auto m = rx().read_message(kStream);
      if (!m) return;
      std::vector<uint8_t> bytes(m->length());
      EXPECT_TRUE(m->read(bytes).has_value());
      EXPECT_EQ(number_of(bytes), received) << "out of order";
      ++received;
    }
  }

  SctpSide client, server;
  SenderWatch watch;
  SidePeer b;
  Simulation sim;
  uint32_t received = 0;
};

WirePlan lossy(uint64_t seed, double drop, Duration one_way = kOneWay) {
  WirePlan plan;
  plan.seed = seed;
  plan.drop = drop;
  plan.min_delay = plan.max_delay = one_way;  // no reordering: any duplicate is a needless resend
  plan.keep_log = false;
  return plan;
}

struct Mode {
  bool paced;
  uint64_t seed;
  int loss_percent;
  friend void PrintTo(const Mode& m, std::ostream* os) {
    *os << (m.paced ? "paced" : "unpaced") << ", seed " << m.seed << ", " << m.loss_percent << " % loss";
  }
};

std::vector<Mode> modes() {
  std::vector<Mode> out;
  for (int loss : {5, 10}) {
    for (bool paced : {true, false}) {
      for (uint64_t seed : {1, 2, 3}) out.push_back({paced, seed, loss});
    }
  }
  return out;
}

std::string mode_name(const ::testing::TestParamInfo<Mode>& mode) {
  return std::string(mode.param.paced ? "Paced" : "Unpaced") + "Loss" + std::to_string(mode.param.loss_percent) +
         "Seed" + std::to_string(mode.param.seed);
}

class LossRecovery : public ::testing::TestWithParam<Mode> {};

// A steady flow of messages of mixed sizes at 5 and 10 % loss both ways.
TEST_P(LossRecovery, LossIsRepairedWithoutNeedlessTimeoutsOrResends) {
  const Mode mode = GetParam();
  Pair p(lossy(mode.seed, mode.loss_percent / 100.0), mode.paced);
  if (::testing::Test::HasFailure()) return;
  constexpr uint32_t kMessages = 600;
  const size_t sizes[] = {200, 1062, 3000, 9000, 600, 20000};
  uint32_t written = 0;
  // A message every 5 ms, so new data keeps following whatever was lost.
  while (written < kMessages) {
    ASSERT_TRUE(p.tx().stream_write(kStream, numbered(written, sizes[written % 6]), PayloadProtocolIdentifier::Binary));
    ++written;
    p.sim.run_for(milliseconds(5), [&] {
      p.read();
      return false;
    });
  }
  ASSERT_TRUE(p.sim.run_for(seconds(60),
                            [&] {
                              p.read();
                              return p.received == kMessages && p.tx().inflight_queue.empty() &&
                                     p.tx().pending_queue.empty();
                            }))
      << "delivered " << p.received << " of " << kMessages;
  EXPECT_GT(p.tx().fast_retransmissions, 0u);
  EXPECT_EQ(p.watch.expiries_seen, p.tx().t3_expiries);
  EXPECT_EQ(p.watch.avoidable_expiries, 0u) << "of " << p.tx().t3_expiries << " T3-rtx expiries";
  // Without reordering, only a T3-rtx expiry may resend what had arrived
  // (chunks whose SACK was still on its way or lost), and only a few: the
  // resend after one is held to the congestion window.
  if (p.tx().t3_expiries == 0) {
    EXPECT_EQ(p.rx().duplicate_tsns_received, 0u);
  }
  EXPECT_LE(p.rx().duplicate_tsns_received, 8 * p.tx().t3_expiries);
}

INSTANTIATE_TEST_SUITE_P(PacerOnAndOff, LossRecovery, ::testing::ValuesIn(modes()), mode_name);

class BulkUnderLoss : public ::testing::TestWithParam<Mode> {};

// A sender that always has data, over a loopback-like round trip of 0.4 ms
// (a thousandth of the RTO floor): every T3-rtx expiry stalls it for a
// thousand round trips, so the transfer stands or falls with how rarely
// recovery needs one. Packets that arrive together are read in one batch,
// as the engine reads them.
TEST_P(BulkUnderLoss, TwoMebibytesArriveWithFewTimeouts) {
  const Mode mode = GetParam();
  Pair p(lossy(mode.seed, mode.loss_percent / 100.0, std::chrono::microseconds(200)), mode.paced);
  if (::testing::Test::HasFailure()) return;
  constexpr uint32_t kMessages = 32;  // of 64 KiB
  uint32_t written = 0;
  const Instant end = p.sim.now + seconds(30);
  while (p.received < kMessages && p.sim.now < end) {
    while (written < kMessages && p.tx().pending_queue.byte_total() < 256 * 1024) {
      ASSERT_TRUE(p.tx().stream_write(kStream, numbered(written, 64 * 1024), PayloadProtocolIdentifier::Binary));
      ++written;
    }
    p.sim.run_for(milliseconds(1), [&] {
      p.read();
      return false;
    });
  }
  ASSERT_EQ(p.received, kMessages) << "with " << p.tx().t3_expiries << " T3-rtx expiries";
  EXPECT_EQ(p.watch.avoidable_expiries, 0u) << "of " << p.tx().t3_expiries << " T3-rtx expiries";
  // About 2000 packets each way: a handful of expiries where the losses
  // left nothing to report a gap, not one for every few losses.
  EXPECT_LE(p.tx().t3_expiries, 12u);
  // The round trip is far below the RTO floor, and samples that held a
  // timeout would have lifted the RTO above it.
  EXPECT_EQ(p.tx().rto_ms, p.tx().rto_min_ms);
}

INSTANTIATE_TEST_SUITE_P(PacerOnAndOff, BulkUnderLoss,
                         ::testing::Values(Mode{true, 1, 10}, Mode{true, 2, 10}, Mode{true, 3, 10}, Mode{false, 1, 10},
                                           Mode{false, 2, 10}, Mode{false, 3, 10}, Mode{false, 1, 5},
                                           Mode{false, 2, 5}),
                         mode_name);

// The receiver stops reading until its window is shut and the sender is
// down to probing, then reads everything: the sender learns of the open
// window from that read's SACK, not from its next probe seconds later.
TEST(ZeroWindowRecovery, SendingResumesWithinOneRoundTripOfTheRead) {
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "unpaced");
    Pair p(lossy(1, 0), paced);
    if (::testing::Test::HasFailure()) return;
    uint32_t written = 0;
    const auto fill = [&] {
      while (p.tx().pending_queue.byte_total() < 64 * 1024) {
        ASSERT_TRUE(p.tx().stream_write(kStream, numbered(written++, 16000), PayloadProtocolIdentifier::Binary));
      }
    };
    // No reads for 30 s: the buffer fills, the window shuts and the sender
    // is down to probing.
    fill();
    p.sim.run_for(seconds(30), [&] {
      fill();
      return false;
    });
    EXPECT_EQ(p.rx().receive_window_credit(), 0u);
    const uint32_t rx_cum_before = p.rx().peer_cumulative_tsn;
    const uint64_t t3_before = p.tx().t3_expiries;
    const Instant read_at = p.sim.now;
    p.read();
    // The read's SACK takes half a round trip to the sender, whose new DATA
    // takes the other half.
    std::optional<Instant> resumed;
    ASSERT_TRUE(p.sim.run_for(seconds(5), [&] {
      if (!resumed && (p.rx().peer_cumulative_tsn != rx_cum_before || !p.rx().received_queue.empty()))
        resumed = p.sim.now;
      p.read();
      return resumed && p.received == written;
    }));
    EXPECT_LE(*resumed - read_at, 2 * kOneWay + milliseconds(1));
    EXPECT_EQ(p.tx().t3_expiries, t3_before) << "waited for a probe";
  }
}

}  // namespace
}  // namespace telvo::sctp::testing
