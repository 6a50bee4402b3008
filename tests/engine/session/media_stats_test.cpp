// The media figures of a statistics snapshot from their registers and
// streams: transport-wide loss both ways, the transport round-trip time,
// the packet-weighted loss of a send stream and the merged ingress records.
#include "engine/session/media_stats.h"

#include <gtest/gtest.h>

#include "engine/common/random.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace telvo::rtc {
namespace {

using std::chrono::milliseconds;

const Instant t0 = Instant::from_nanos(10'000'000'000);

media::TwccSendRecord record(uint64_t seq, Duration sent, std::optional<Duration> covered, bool arrived) {
  media::TwccSendRecord r{media::TwccSeq{seq}, t0 + sent, 100, std::nullopt};
  if (covered) {
    r.recv_report = media::TwccRecvReport{t0 + *covered, arrived ? OptInstant(t0 + sent) : std::nullopt, 1};
  }
  return r;
}

TEST(MediaStats, EgressLossCountsCoveredRecordsOfTheLastSecond) {
  std::deque<media::TwccSendRecord> records;
  EXPECT_FALSE(egress_loss_fraction(records, t0).has_value());
  // Old records, lost, beyond the window.
  for (uint64_t i = 0; i < 5; ++i) records.push_back(record(i, milliseconds(i), milliseconds(50), false));
  // Ten covered records of which two never arrived, then three uncovered.
  for (uint64_t i = 0; i < 10; ++i) {
    records.push_back(record(10 + i, milliseconds(1500 + i), milliseconds(1600), i != 3 && i != 7));
  }
  for (uint64_t i = 0; i < 3; ++i) records.push_back(record(30 + i, milliseconds(1700 + i), std::nullopt, false));
  const auto loss = egress_loss_fraction(records, t0 + milliseconds(2000));
  ASSERT_TRUE(loss.has_value());
  EXPECT_FLOAT_EQ(*loss, 0.2F);
  // No covered record in the last second: none.
  EXPECT_FALSE(egress_loss_fraction(records, t0 + milliseconds(4000)).has_value());
}

TEST(MediaStats, TransportRttIsOfTheNewestCoveredRecord) {
  std::deque<media::TwccSendRecord> records;
  EXPECT_FALSE(transport_rtt(records).has_value());
  records.push_back(record(1, milliseconds(0), milliseconds(40), true));
  records.push_back(record(2, milliseconds(10), milliseconds(35), true));
  records.push_back(record(3, milliseconds(20), std::nullopt, false));
  EXPECT_EQ(transport_rtt(records), milliseconds(25));
  // A report applied before the send time on record says zero.
  records.push_back(record(4, milliseconds(50), milliseconds(45), true));
  EXPECT_EQ(transport_rtt(records), Duration::zero());
}

TEST(MediaStats, IngressLossPerIntervalFromTheReceiveRegister) {
  media::TwccRecvRegister reg;
  IngressLoss loss;
  EXPECT_FALSE(loss.sample(reg).has_value());
  for (uint64_t seq : {0, 1, 2, 4, 5, 6, 7, 9}) reg.update_seq(media::TwccSeq{seq}, t0 + milliseconds(seq));
  // Ten expected, eight received.
  EXPECT_FLOAT_EQ(*loss.sample(reg), 0.2F);
  // Nothing new: no interval.
  EXPECT_FALSE(loss.sample(reg).has_value());
  for (uint64_t seq = 10; seq < 20; ++seq) reg.update_seq(media::TwccSeq{seq}, t0 + milliseconds(seq));
  EXPECT_FLOAT_EQ(*loss.sample(reg), 0.0F);
}

TEST(MediaStats, SendStreamLossIsWeightedBySequenceNumbersCovered) {
  std::vector<std::pair<uint64_t, float>> history{{100, 0.5F}};
  EXPECT_FALSE(weighted_loss(history).has_value());
  EXPECT_EQ(history.size(), 1u);
  // 100 numbers at 10 %, 300 at 50 %, out of order.
  history.push_back({500, 0.5F});
  history.push_back({200, 0.1F});
  EXPECT_FLOAT_EQ(*weighted_loss(history), 0.4F);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].first, 500u);
  // Two reports of the same number weigh nothing.
  history.push_back({500, 0.9F});
  EXPECT_FALSE(weighted_loss(history).has_value());
}

// What the peer's receiver reports said about a send stream reaches its
// egress record: the loss weighed over the reports' history (every stream
// keeps one), and the cumulative loss as the signed 24-bit number RFC 3550
// makes it.
TEST(MediaStats, EgressRecordCarriesTheLossTheReportsGave) {
  const Mid mid = Mid::from_text("v");
  media::Session session(media::MediaConfig{}, std::make_shared<SeededRandom>(4));
  media::add_test_line(session, mid, sdp::MediaKind::Video, {Pt{96}});
  session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {mid, std::nullopt}).reset_rtx(1000);
  session.set_keying_material(media::test_crypto(), media::kTestProfile, media::test_keying_material(), true);
  media::SrtpContext peer(media::test_crypto(), media::kTestProfile, media::test_keying_material(), false);

  Instant now = t0;
  media::MediaWrite write;
  write.pt = Pt{96};
  write.time = MediaTime{9000, Frequency{90000}};
  write.wallclock = now;
  write.data = std::make_shared<const std::vector<uint8_t>>(3000, uint8_t{0x10});
  session.write(mid, std::move(write));
  ASSERT_TRUE(session.handle_timeout(now).has_value());
  while (session.poll_datagram(now)) {
  }
  media::StreamTx& stream = *session.stream_tx(Ssrc{10});
  ASSERT_GT(stream.bytes(), 0u);
  const auto last = static_cast<uint32_t>(stream.last_sent_seq().value);

  for (const auto& [fraction, max_seq] : {std::pair<uint8_t, uint32_t>{0, last - 20}, {128, last}}) {
    media::ReceptionReport block;
    block.ssrc = Ssrc{10};
    block.fraction_lost = fraction;
    block.packets_lost = 0xFFFFFF;  // -1: a duplicate more than expected
    block.max_seq = max_seq;
    std::vector<uint8_t> compound;
    media::Rtcp{media::ReceiverReport{Ssrc{99}, {block}}}.write_to(compound);
    media::DirtyGuard guard;
    ASSERT_TRUE(session.handle_rtcp(now, peer.protect_rtcp(compound, 1500), guard));
    now += milliseconds(500);
  }
  const auto records = egress_stats(session.streams_tx(), now);
  ASSERT_EQ(records.size(), 1u);
  ASSERT_TRUE(records[0].loss.has_value());
  EXPECT_FLOAT_EQ(*records[0].loss, 128.0F / 255.0F);
  EXPECT_EQ(records[0].remote_packets_lost, -1);
}

// Two send streams of one key give one egress record: the later stream's,
// not a sum and not the first one's; a stream that sent nothing gives none.
TEST(MediaStats, EgressRecordOfOneKeyIsTheLaterStreams) {
  SeededRandom random(5);
  std::map<Ssrc, media::StreamTx> streams;
  const media::SendQueueId key{Mid::from_text("v"), std::nullopt};
  for (uint32_t ssrc : {10, 20, 30}) streams.try_emplace(Ssrc{ssrc}, Ssrc{ssrc}, std::nullopt, key, 1150, random);
  auto send = [&](uint32_t ssrc, size_t size) {
    media::StreamTx& stream = streams.at(Ssrc{ssrc});
    media::RtpPacket packet;
    packet.payload.assign(size, 1);
    stream.enqueue_packet(std::move(packet));
    stream.account_queued(t0);
    const auto next = stream.next_packet(t0);
    ASSERT_TRUE(next);
    stream.sent(*next, t0, Pt{96}, false);
  };
  send(10, 100);
  send(20, 200);
  const auto records = egress_stats(streams, t0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].bytes, 200u);
  EXPECT_EQ(records[0].packets, 1u);
}

TEST(MediaStats, IngressRecordsOfOneKeyAreAddedUp) {
  media::ReceiveStreams streams(milliseconds(1500));
  const Mid mid = Mid::from_text("v");
  for (uint32_t ssrc : {11, 12}) {
    auto& s = streams.stream_rx_or_insert(Ssrc{ssrc}, std::nullopt, mid, std::nullopt, false);
    s.stats.bytes = 1000 * ssrc;
    s.stats.packets = ssrc;
    s.stats.nacks = 1;
  }
  streams.stream_rx_or_insert(Ssrc{13}, std::nullopt, mid, std::nullopt, false);  // nothing received
  auto& other = streams.stream_rx_or_insert(Ssrc{14}, std::nullopt, Mid::from_text("a"), std::nullopt, false);
  other.stats.bytes = 5;
  media::StreamRx::SenderReport report;
  report.info.sender_packet_count = 40;
  streams.stream(Ssrc{12})->last_sender_report = report;
  // The probe stream never counts.
  streams.stream_rx_or_insert(Ssrc{0}, std::nullopt, Mid::probe(), std::nullopt, true).stats.bytes = 9;

  const auto records = ingress_stats(streams, t0);
  ASSERT_EQ(records.size(), 2u);
  const auto& v = records[0];
  EXPECT_EQ(v.mid, mid);
  EXPECT_EQ(v.bytes, 23000u);
  EXPECT_EQ(v.packets, 23u);
  EXPECT_EQ(v.nacks, 2u);
  EXPECT_EQ(v.remote_packets_sent, 40u);
  EXPECT_EQ(v.timestamp, t0);
  EXPECT_EQ(records[1].bytes, 5u);
}

TEST(MediaStatsDeath, MergingRecordsOfDifferentKeysIsABrokenInvariant) {
  MediaIngressStats a;
  a.mid = Mid::from_text("a");
  MediaIngressStats b;
  b.mid = Mid::from_text("b");
  EXPECT_DEATH(merge_ingress(a, b), "Cannot merge MediaIngressStats for different mids");
  MediaIngressStats c = a;
  c.rid = Rid::from_text("h");
  EXPECT_DEATH(merge_ingress(a, c), "Cannot merge MediaIngressStats for different rids");
}

}  // namespace
}  // namespace telvo::rtc
