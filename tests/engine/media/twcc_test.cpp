#include <gtest/gtest.h>

#include <map>

#include "engine/common/byte_writer.h"
#include "engine/media/rtcp/rtcp.h"
#include "engine/media/streams/twcc_register.h"

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A feedback body: SSRCs 1 and 2, base 10, the given status count and
// reference time 0, then `rest`.
Bytes body(uint16_t status_count, const Bytes& rest) {
  Bytes out;
  ByteWriter w(out);
  w.u32(1);
  w.u32(2);
  w.u16(10);
  w.u16(status_count);
  w.u24(0);
  w.u8(0);
  w.bytes(rest);
  return out;
}

std::string parse_result(const Bytes& b) {
  auto t = Twcc::parse(b);
  return t ? "parsed" : std::string(rtcp_error_text(t.error()));
}

std::vector<PacketStatus> statuses(const Twcc& t) {
  std::vector<PacketStatus> out;
  t.for_each_status([&](size_t, PacketStatus s, const TwccDelta*) { out.push_back(s); });
  return out;
}

TEST(TwccParse, ErrorsAndChunkKinds) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* result;
  } cases[] = {
      {"15 bytes", Bytes(15, 0), "Less than 16 bytes for start of Twcc"},
      {"no chunk", body(1, {}), "Less than 2 bytes for PacketChunk"},
      {"zero-length runs cannot loop", body(1, {0x20, 0, 0x20, 0}), "Less than 2 bytes for PacketChunk"},
      {"one-bit vector needs two deltas", body(14, {0xA0, 0x01, 5}), "Not enough buf for small deltas"},
      {"large delta cut", body(1, {0x40, 0x01, 5}), "Not enough buf for large deltas"},
      {"one-bit vector with its deltas", body(14, {0xA0, 0x01, 5, 6}), "parsed"},
      {"no statuses", body(0, {}), "parsed"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_result(c.bytes), c.result) << c.name;
}

TEST(TwccParse, StatusesPastTheCountTakeNoDelta) {
  // Status count 3, a run of 10 small deltas: the run counts only up to 3,
  // so three delta bytes are enough and the rest is padding.
  auto t = Twcc::parse(body(3, {0x20, 10, 1, 2, 3}));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->chunks, (std::vector<PacketChunk>{RunChunk{PacketStatus::ReceivedSmallDelta, 3}}));
  EXPECT_EQ(t->delta.size(), 3u);
  t = Twcc::parse(body(3, {0x20, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->delta.size(), 3u);

  // The same for the tail of a vector: two statuses of a full vector.
  t = Twcc::parse(body(2, {0xBF, 0xFF, 1, 2}));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(statuses(*t), (std::vector<PacketStatus>(2, PacketStatus::ReceivedSmallDelta)));
  EXPECT_EQ(t->delta.size(), 2u);

  // A two-bit vector: received, large, not received, ...
  t = Twcc::parse(body(3, {0xD8, 0x00, 4, 0xFF, 0xFE}));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(statuses(*t),
            (std::vector<PacketStatus>{PacketStatus::ReceivedSmallDelta, PacketStatus::ReceivedLargeOrNegativeDelta,
                                       PacketStatus::NotReceived}));
  EXPECT_EQ(t->delta, (std::vector<TwccDelta>{{false, 4}, {true, -2}}));
}

Instant at(Duration d) { return Instant::from_nanos(0) + d; }

TwccSendRegister sent(uint64_t first, uint64_t count) {
  TwccSendRegister reg;
  for (uint64_t i = 0; i < count; ++i) reg.register_send(TwccSeq{first + i}, at(std::chrono::milliseconds(i)), 1000);
  return reg;
}

Twcc report(uint16_t base, uint32_t reference, std::vector<PacketChunk> chunks, std::vector<TwccDelta> deltas) {
  Twcc t;
  t.base_seq = base;
  t.reference_time = reference;
  t.chunks = std::move(chunks);
  for (const auto& c : t.chunks) t.status_count = static_cast<uint16_t>(t.status_count + chunk_symbols(c));
  t.delta = std::move(deltas);
  return t;
}

TEST(TwccSendRegister, AppliesArrivalsOnceAndKeepsTheFirst) {
  auto reg = sent(0, 10);
  // Statuses for 2..8: received, not received, received (large, negative).
  const auto first = report(2, 1, {VectorDoubleChunk{0b01'00'10'00'00'00'00, 7}}, {{false, 8}, {true, -4}});
  const Instant now1 = at(1s);
  EXPECT_EQ(reg.apply_report(first, now1), 1u);
  ASSERT_EQ(reg.time_zero(), now1);
  const auto& r = reg.records();
  EXPECT_EQ(r[2].recv_report->remote_recv_time, now1 + 64ms + 2ms);
  EXPECT_EQ(r[4].recv_report->remote_recv_time, now1 + 64ms + 2ms - 1ms);
  EXPECT_FALSE(r[3].recv_report.has_value()) << "not received changes nothing";
  const auto touched = reg.records_of_report(1);
  ASSERT_EQ(touched.size(), 2u);
  EXPECT_EQ(touched[0]->packet_id, TwccSeq{2});
  EXPECT_EQ(touched[1]->packet_id, TwccSeq{4});

  // Reported again: the arrival and counter stay, the local time moves.
  const Instant now2 = at(2s);
  EXPECT_EQ(reg.apply_report(report(2, 9, {RunChunk{PacketStatus::ReceivedSmallDelta, 1}}, {{false, 1}}), now2), 2u);
  EXPECT_EQ(r[2].recv_report->remote_recv_time, now1 + 66ms);
  EXPECT_EQ(r[2].recv_report->apply_report_counter, 1u);
  EXPECT_EQ(r[2].recv_report->local_recv_time, now2);
  EXPECT_TRUE(reg.records_of_report(2).empty());
}

TEST(TwccSendRegister, EdgesOfTheRegister) {
  // An empty register counts the report and changes nothing else.
  TwccSendRegister empty;
  EXPECT_EQ(empty.apply_report(report(0, 0, {RunChunk{PacketStatus::ReceivedSmallDelta, 1}}, {{false, 1}}), at(1s)),
            1u);
  EXPECT_TRUE(empty.records().empty());

  // Only the newest 1000 records are kept.
  auto full = sent(0, 1005);
  EXPECT_EQ(full.records().size(), 1000u);
  EXPECT_EQ(full.records().front().packet_id, TwccSeq{5});

  // The base sequence extends across the 16-bit wrap; numbers no longer
  // held are skipped.
  auto wrap = sent(65530, 10);
  wrap.apply_report(report(65534, 0, {RunChunk{PacketStatus::ReceivedSmallDelta, 4}},
                           {{false, 1}, {false, 1}, {false, 1}, {false, 1}}),
                    at(1s));
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(wrap.records()[i].recv_report.has_value(), i >= 4 && i < 8) << i;
  auto gone = sent(2000, 5);
  gone.apply_report(report(1990, 0, {RunChunk{PacketStatus::ReceivedSmallDelta, 12}}, std::vector<TwccDelta>(12)),
                    at(1s));
  EXPECT_TRUE(gone.records()[1].recv_report.has_value());
  EXPECT_FALSE(gone.records()[2].recv_report.has_value());
}

TEST(TwccSendRegister, PeerTimesSaturateInsteadOfOverflowing) {
  // The largest reference time and 8191 large deltas of +8.19 s each, with
  // time zero close to the end of time: the arrival sticks at the end.
  auto reg = sent(0, 8191);
  const auto big = report(0, 0xFFFFFF, {RunChunk{PacketStatus::ReceivedLargeOrNegativeDelta, 8191}},
                          std::vector<TwccDelta>(8191, TwccDelta{true, 32767}));
  const Instant late = Instant::from_nanos(INT64_MAX - 1000);
  reg.apply_report(big, late);
  EXPECT_EQ(reg.records().back().recv_report->remote_recv_time, Instant::from_nanos(INT64_MAX));
  // Negative deltas near the start of time stop at its start.
  auto low = sent(0, 3);
  low.apply_report(report(0, 0, {RunChunk{PacketStatus::ReceivedLargeOrNegativeDelta, 3}},
                          std::vector<TwccDelta>(3, TwccDelta{true, -32768})),
                   Instant::from_nanos(INT64_MIN + 1000));
  EXPECT_EQ(low.records()[2].recv_report->remote_recv_time, Instant::from_nanos(INT64_MIN));
}

TEST(TwccRecvRegister, StatusesAndDeltaSizes) {
  TwccRecvRegister reg;
  const Instant t0 = at(10s);
  reg.update_seq(TwccSeq{1}, t0);
  reg.update_seq(TwccSeq{2}, t0 + 50ms);
  reg.update_seq(TwccSeq{5}, t0 + 120ms);
  reg.update_seq(TwccSeq{2}, t0 + 1s);  // already held
  EXPECT_FALSE(reg.build_report(Ssrc{9}, 99).has_value());
  EXPECT_FALSE(reg.build_report(Ssrc{9}, 10101).has_value());
  auto t = reg.build_report(Ssrc{9}, 1200);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->sender_ssrc, Ssrc{9});
  EXPECT_EQ(t->base_seq, 1);
  EXPECT_EQ(t->status_count, 5);
  EXPECT_EQ(t->feedback_count, 0);
  using S = PacketStatus;
  EXPECT_EQ(statuses(*t), (std::vector<S>{S::ReceivedSmallDelta, S::ReceivedSmallDelta, S::NotReceived, S::NotReceived,
                                          S::ReceivedLargeOrNegativeDelta}));
  // 50 ms is small (200), the next 70 ms large (280).
  EXPECT_EQ(t->delta, (std::vector<TwccDelta>{{false, 0}, {false, 200}, {true, 280}}));
  EXPECT_FALSE(reg.has_unreported());
  EXPECT_FALSE(reg.build_report(Ssrc{9}, 1200).has_value());

  // An arrival below what was reported is not reported again; the next
  // report counts on.
  reg.update_seq(TwccSeq{3}, t0 + 130ms);
  EXPECT_FALSE(reg.has_unreported());
  reg.update_seq(TwccSeq{6}, t0 + 200ms);
  t = reg.build_report(Ssrc{9}, 1200);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->base_seq, 6);
  EXPECT_EQ(t->feedback_count, 1);
  EXPECT_EQ(t->reference_time, 3u);  // 200 ms in whole 64 ms units
  EXPECT_EQ(t->delta, (std::vector<TwccDelta>{{false, 32}}));
}

TEST(TwccRecvRegister, LongGapWaitsForTheNextReport) {
  TwccRecvRegister reg;
  reg.update_seq(TwccSeq{1}, at(1s));
  reg.update_seq(TwccSeq{2}, at(11s));
  auto t = reg.build_report(Ssrc{1}, 1200);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->status_count, 1);
  t = reg.build_report(Ssrc{1}, 1200);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->base_seq, 2);
  EXPECT_EQ(t->reference_time, 156u);  // 10 s / 64 ms

  // An arrival more than 8.192 s before the first reported one is not kept.
  reg.update_seq(TwccSeq{3}, at(1s) - 8193ms);
  EXPECT_FALSE(reg.has_unreported());
}

// Arrivals on a 250 us grid survive the trip through reports, the wire and
// the send register exactly: each received packet's remote time lies as
// far from time zero as its arrival from the first reported arrival.
TEST(TwccRoundTrip, ReportsSplitByMtuCoverEveryArrivalOnce) {
  for (size_t mtu : {size_t{140}, size_t{300}, size_t{1200}}) {
    TwccRecvRegister recv;
    TwccSendRegister send;
    std::map<uint64_t, Duration> arrivals;
    const Instant base = at(5s);
    Duration clock = 0ms;
    for (uint64_t seq = 65000; seq < 66000; ++seq) {
      send.register_send(TwccSeq{seq}, at(1s), 1200);
      if (seq % 7 == 3) continue;                                    // lost
      clock += seq % 50 == 0 ? 90ms : 250us * (seq % 5);             // small and large steps
      const Duration arrival = seq % 11 == 0 ? clock - 2ms : clock;  // some earlier than the one before
      arrivals[seq] = arrival;
      recv.update_seq(TwccSeq{seq}, base + arrival);
    }
    size_t reports = 0;
    while (auto twcc = recv.build_report(Ssrc{1}, mtu)) {
      Bytes wire;
      Rtcp{*twcc}.write_to(wire);
      ASSERT_LE(wire.size(), mtu - 20);
      const auto parsed = Rtcp::parse_compound(SharedBytes(wire));
      ASSERT_EQ(parsed.size(), 1u);
      send.apply_report(std::get<Twcc>(parsed[0].item), at(100s));
      ++reports;
    }
    EXPECT_GT(reports, mtu == 140 ? 50u : 1u) << mtu;
    const Instant zero = *send.time_zero();
    const Duration first = arrivals.begin()->second;
    for (const auto& record : send.records()) {
      const auto it = arrivals.find(record.packet_id.value);
      if (it == arrivals.end()) {
        EXPECT_FALSE(record.recv_report.has_value()) << record.packet_id.value;
        continue;
      }
      ASSERT_TRUE(record.recv_report && record.recv_report->remote_recv_time) << record.packet_id.value;
      EXPECT_EQ(*record.recv_report->remote_recv_time - zero, it->second - first) << record.packet_id.value;
    }
  }
}

}  // namespace
}  // namespace telvo::media
