// The media session's timeout step: the report and NACK arithmetic on its
// own, then whole steps over a session whose streams were fed real packets,
// read back from the queue of RTCP items the step leaves.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "engine/common/random.h"
#include "engine/media/rtcp/report_block.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "engine/media/streams/nack_generation.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// ---- Report block arithmetic ----

TEST(ReportBlock, FractionLost) {
  struct Case {
    int64_t expected, received;
    uint8_t fraction;
  };
  for (const auto& c : std::initializer_list<Case>{
           {100, 90, 25},  // 2560 / 100
           {100, 110, 0},  // more received than expected (late packets)
           {100, 100, 0},
           {0, 0, 0},
           {100, 0, 255},  // 256 / 1 is capped
           {3, 2, 85},
       }) {
    EXPECT_EQ(fraction_lost(c.expected, c.received), c.fraction) << c.expected << " " << c.received;
  }
}

TEST(ReportBlock, CumulativeLostIsSigned24Bit) {
  struct Case {
    int64_t expected, received;
    uint32_t field;
  };
  for (const auto& c : std::initializer_list<Case>{
           {100, 90, 10},
           {100, 110, 0xFFFFF6},       // -10
           {20'000'000, 0, 0x7FFFFF},  // clamped to 8388607
           {0, 20'000'000, 0x800000},  // clamped to -8388608
           {8388607, 0, 0x7FFFFF},
       }) {
    EXPECT_EQ(cumulative_lost_field(c.expected, c.received), c.field) << c.expected << " " << c.received;
  }
}

TEST(ReportBlock, JitterRoundsHalfAwayFromZero) {
  struct Case {
    double jitter_us;
    uint32_t clock_rate, units;
  };
  for (const auto& c : std::initializer_list<Case>{
           {1000, 90000, 90},
           {500, 1000, 1},   // 0.5
           {1500, 1000, 2},  // 1.5
           {1499, 1000, 1},
           {0, 90000, 0},
           {1e15, 90000, 0xFFFFFFFF},
       }) {
    EXPECT_EQ(jitter_in_rtp_units(c.jitter_us, c.clock_rate), c.units) << c.jitter_us;
  }
}

TEST(ReportBlock, DelayInSixtyFourThousandthsOfASecond) {
  const Instant t = beginning_of_time() + 10s;
  EXPECT_EQ(compact_delay(t, t + 1s), 65536u);
  EXPECT_EQ(compact_delay(t, t + 500ms), 32768u);
  EXPECT_EQ(compact_delay(t + 1s, t), 0u);  // an arrival after now
}

class StreamReport : public ::testing::Test {
 protected:
  void arrive(uint16_t seq, uint32_t ts = 0) {
    const SeqNo n = *stream.extend_seq(seq, false, registers);
    stream.register_packet(now, ts, 90000, false, n, false);
  }
  ReceiveRegisters registers;
  StreamRx stream{Ssrc{500}, Mid::from_text("v"), std::nullopt, false, 1500ms};
  Instant now = beginning_of_time() + 10s;
};

TEST_F(StreamReport, NothingBeforeTheFirstPacket) { EXPECT_FALSE(build_report_block(stream, now)); }

TEST_F(StreamReport, IntervalsCountFromThePreviousReport) {
  for (uint16_t s = 1; s <= 100; ++s) {
    if (s < 41 || s > 50) arrive(s);
  }
  auto first = build_report_block(stream, now);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ssrc, Ssrc{500});
  EXPECT_EQ(first->fraction_lost, 25);
  EXPECT_EQ(first->packets_lost, 10u);
  EXPECT_EQ(first->max_seq, 100u);
  // The ten late packets and ten new ones: more received than expected.
  for (uint16_t s = 41; s <= 50; ++s) arrive(s);
  for (uint16_t s = 101; s <= 110; ++s) arrive(s);
  auto second = build_report_block(stream, now);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->fraction_lost, 0);
  EXPECT_EQ(second->packets_lost, 0u);
  EXPECT_EQ(second->max_seq, 110u);
}

TEST_F(StreamReport, LastSenderReportAndJitter) {
  arrive(1, 0);
  now += 20ms;
  arrive(2, 900);  // 10 ms of media 20 ms later: 10 ms off, jitter 625 us
  stream.last_sender_report = StreamRx::SenderReport{now - 2s, 0x1234567890ABCDEFULL, {}, 0, 90000, false};
  auto block = build_report_block(stream, now);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->last_sr_time, 0x567890ABu);
  EXPECT_EQ(block->last_sr_delay, 2u * 65536);
  EXPECT_EQ(block->jitter, 56u);  // 625 us at 90 kHz is 56.25
}

// ---- NACK generation ----

class NackPairs : public ::testing::Test {
 protected:
  NackPairs() {
    // 9 and 31 arrived: 10 to 30 are missing.
    reg.update(SeqNo{9});
    reg.update(SeqNo{31});
  }
  NackRegister reg;
  Instant now = beginning_of_time() + 10s;
  Duration delay = nack_resend_delay(std::nullopt);
};

TEST_F(NackPairs, SixteenFollowersPerPairBelowTheNewest) {
  EXPECT_EQ(delay, 105ms);
  const auto pairs = nack_pairs(reg, now, delay);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], (NackEntry{10, 0xFFFF}));
  EXPECT_EQ(pairs[1], (NackEntry{27, 0x0007}));  // 28, 29, 30
}

TEST_F(NackPairs, AskedAgainAfterTheResendDelayAtMostFiveTimes) {
  EXPECT_EQ(nack_pairs(reg, now, delay).size(), 2u);
  EXPECT_TRUE(nack_pairs(reg, now + delay - 1ns, delay).empty());
  for (int round = 2; round <= 5; ++round) {
    now += delay;
    EXPECT_EQ(nack_pairs(reg, now, delay).size(), 2u) << round;
  }
  EXPECT_TRUE(nack_pairs(reg, now + 10s, delay).empty());
  EXPECT_EQ(reg.slot_of(SeqNo{10}).request_count, 5);
}

TEST_F(NackPairs, ArrivedPacketsAreNotAskedFor) {
  reg.update(SeqNo{11});
  const auto pairs = nack_pairs(reg, now, delay);
  ASSERT_FALSE(pairs.empty());
  EXPECT_EQ(pairs[0], (NackEntry{10, 0xFFFE}));  // 11 is bit 0
}

// Walks over the register are bounded by its span, not by comparing with
// the newest number: at the top of the extended space they still end.
TEST(NackRegisterWalks, EndAtTheTopOfTheExtendedSpace) {
  const uint64_t top = ~uint64_t{0};
  NackRegister reg = NackRegister::starting_at(SeqNo{top - 5});
  reg.update(SeqNo{top});
  EXPECT_EQ(reg.first(), SeqNo{top - 4});
  EXPECT_EQ(reg.span(), 5u);
  EXPECT_EQ(reg.missing(), (std::vector<SeqNo>{SeqNo{top - 4}, SeqNo{top - 3}, SeqNo{top - 2}, SeqNo{top - 1}}));
  const auto pairs = nack_pairs(reg, beginning_of_time() + 10s, nack_resend_delay(std::nullopt));
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0], (NackEntry{static_cast<uint16_t>(top - 4), 0x0007}));
}

TEST(NackItems, ThirtyOnePairsToAnItem) {
  std::vector<NackEntry> pairs(70);
  for (size_t i = 0; i < pairs.size(); ++i) pairs[i].pid = static_cast<uint16_t>(i * 17);
  const auto items = nack_items(Ssrc{1}, Ssrc{2}, pairs);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].reports.size(), 31u);
  EXPECT_EQ(items[1].reports.size(), 31u);
  EXPECT_EQ(items[2].reports.size(), 8u);
  EXPECT_EQ(items[1].reports[0].pid, 31 * 17);
  EXPECT_EQ(items[2].sender_ssrc, Ssrc{1});
  EXPECT_EQ(items[2].ssrc, Ssrc{2});
}

// ---- Sender report RTP time ----

TEST(SenderReportRtpTime, ExtrapolatedInWholeMicroseconds) {
  const Instant w = beginning_of_time() + 10s;
  using Latest = StreamTxReport::Latest;
  struct Case {
    std::optional<Latest> latest;
    Duration since;
    uint64_t rtp_time;
  };
  for (const auto& c : std::initializer_list<Case>{
           {Latest{1000, w, 90000}, 1s, 90999},       // 1000 ticks truncate to 11111 us on the way
           {Latest{160, w, 8000}, 1ms + 999ns, 168},  // 999 ns are not a whole microsecond
           {Latest{160, w, 8000}, 0ns, 160},
           {Latest{7, w, 1'000'000}, 5us, 12},
           {Latest{7, w, 2'000'000}, 5us, 17},
           {Latest{7, w, 0}, 1s, 0},
           {Latest{7, w + 1s, 8000}, 0ns, 0},  // the wall clock lies after now
           {std::nullopt, 1s, 0},
       }) {
    EXPECT_EQ(sender_report_rtp_time(c.latest, w + c.since), c.rtp_time) << c.since.count();
  }
}

// ---- Whole steps ----

// A short name for each queued item, with the extended report's block.
std::vector<std::string> kinds(const std::deque<Rtcp>& queue) {
  static const char* const kNames[] = {"SR", "RR", "XR", "SDES", "BYE", "NACK", "PLI", "FIR", "TWCC", "REMB", "APP"};
  std::vector<std::string> out;
  for (const auto& item : queue) {
    std::string name = kNames[item.item.index()];
    if (const auto* xr = std::get_if<ExtendedReport>(&item.item)) {
      name += xr->blocks.size() == 1 && std::holds_alternative<Dlrr>(xr->blocks[0]) ? "-DLRR" : "-RRTR";
    }
    out.push_back(name);
  }
  return out;
}

template <class T>
std::vector<T> items_of(const std::deque<Rtcp>& queue) {
  std::vector<T> out;
  for (const auto& item : queue) {
    if (const auto* t = std::get_if<T>(&item.item)) out.push_back(*t);
  }
  return out;
}

class TimeoutStep : public ::testing::Test {
 protected:
  explicit TimeoutStep(MediaSettings settings = {})
      : session(MediaConfig{CodecConfig{}, default_extension_map(), settings}, std::make_shared<SeededRandom>(3)),
        peer(test_crypto(), kTestProfile, test_keying_material(), true) {
    sdp::PayloadParams vp8;
    vp8.pt = Pt{96};
    vp8.rtx_pt = Pt{97};
    vp8.codec = sdp::Codec::Vp8;
    vp8.clock_rate = 90000;
    vp8.fb_transport_cc = true;
    sdp::PayloadParams opus;
    opus.pt = Pt{111};
    opus.codec = sdp::Codec::Opus;
    opus.clock_rate = 48000;
    opus.channels = 2;
    sdp::PayloadParams g722;
    g722.pt = Pt{9};
    g722.codec = sdp::Codec::G722;
    g722.clock_rate = 8000;
    session.codecs().params() = {vp8, opus, g722};
    add_test_line(session, video, sdp::MediaKind::Video, {Pt{96}}).set_cname("cname-" + video.text());
    add_test_line(session, audio, sdp::MediaKind::Audio, {Pt{111}, Pt{9}}).set_cname("cname-" + audio.text());
    session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), false);
  }

  void add_send_streams() {
    session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {video, std::nullopt}).reset_rtx(1000);
    session.stream_tx_or_insert(Ssrc{20}, std::nullopt, {audio, std::nullopt}).reset_rtx(50);
  }

  void enable_twcc() {
    sdp::MediaLine line;
    line.typ = sdp::MediaType::video();
    line.pts = {Pt{96}};
    line.attrs.emplace_back(sdp::MediaAttribute::RtpMap{Pt{96}, sdp::Codec::Vp8, 90000, std::nullopt});
    line.attrs.emplace_back(sdp::MediaAttribute::RtcpFb{Pt{96}, "transport-cc"});
    const std::vector<sdp::MediaLine> lines{line};
    session.enable_twcc_from_answer(lines);
    ASSERT_TRUE(session.twcc_enabled());
  }

  // A protected RTP packet from the peer, bound to its media line by mid.
  RtpOutcome receive(Pt pt, uint16_t seq, Ssrc ssrc, const Mid& mid, std::optional<uint16_t> twcc = std::nullopt) {
    RtpHeader h;
    h.payload_type = pt;
    h.sequence_number = seq;
    h.timestamp = seq * 3000U;
    h.ssrc = ssrc;
    h.marker = true;
    h.ext_vals.mid = mid;
    h.ext_vals.transport_cc = twcc;
    Bytes header;
    h.write_to(header, session.extensions());
    const Bytes payload{0x10, 1, 2, 3};
    return session.handle_rtp(now, peer.protect_rtp(header, payload, ssrc, SeqNo{seq}));
  }

  void step() { ASSERT_TRUE(session.handle_timeout(now).has_value()); }

  Mid video = Mid::from_text("v");
  Mid audio = Mid::from_text("a");
  Instant now = beginning_of_time() + 10s;
  Session session;
  SrtpContext peer;
};

TEST_F(TimeoutStep, OneStepQueuesItsItemsInOrder) {
  add_send_streams();
  enable_twcc();
  step();  // the send streams learn their kind and cname
  session.feedback().clear();
  now += 1s;
  for (uint16_t s = 1; s <= 20; ++s) {
    if (s >= 5 && s <= 7) continue;
    ASSERT_EQ(receive(Pt{96}, s, Ssrc{500}, video, s), RtpOutcome::Taken);
  }
  StreamRx* rx = session.streams_rx().stream(Ssrc{500});
  ASSERT_TRUE(rx);
  rx->pending_keyframe_request = FeedbackKind::Pli;
  rx->remb_bitrate = 300000;
  session.dlrr_sources().record(Ssrc{900}, 0xABCD, now - 1s);
  now += 5s;  // every report is due, the audio one too
  step();

  EXPECT_EQ(kinds(session.feedback()), (std::vector<std::string>{"PLI", "REMB", "RR", "XR-RRTR", "NACK", "SR", "SDES",
                                                                 "SR", "SDES", "XR-DLRR", "TWCC"}));
  const auto& q = session.feedback();
  EXPECT_EQ(std::get<Pli>(q[0].item), (Pli{Ssrc{10}, Ssrc{500}}));
  EXPECT_EQ(std::get<Remb>(q[1].item), (Remb{Ssrc{10}, Ssrc{0}, 300000.0F, {500}}));
  const auto rr = std::get<ReceiverReport>(q[2].item);
  ASSERT_EQ(rr.reports.size(), 1u);
  EXPECT_EQ(rr.reports[0].fraction_lost, 3 * 256 / 20);
  EXPECT_EQ(rr.reports[0].packets_lost, 3u);
  const auto nack = std::get<Nack>(q[4].item);
  EXPECT_EQ(nack.ssrc, Ssrc{500});
  ASSERT_EQ(nack.reports.size(), 1u);
  EXPECT_EQ(nack.reports[0], (NackEntry{5, 0x3}));
  EXPECT_EQ(rx->stats.nacks, 1u);
  EXPECT_EQ(rx->stats.plis, 1u);
  EXPECT_EQ(std::get<SenderReport>(q[5].item).sender_info.ssrc, Ssrc{10});
  const auto sdes = std::get<Descriptions>(q[6].item);
  EXPECT_EQ(sdes.reports[0].values[0], (std::pair{SdesType::CNAME, std::string("cname-v")}));
  const auto dlrr = std::get<Dlrr>(std::get<ExtendedReport>(q[9].item).blocks[0]);
  ASSERT_EQ(dlrr.items.size(), 1u);
  EXPECT_EQ(dlrr.items[0], (DlrrItem{Ssrc{900}, 0xABCD, 6 * 65536}));
  const auto twcc = std::get<Twcc>(q[10].item);
  EXPECT_EQ(twcc.sender_ssrc, Ssrc{10});
  EXPECT_EQ(twcc.ssrc, Ssrc{500});
  EXPECT_EQ(twcc.base_seq, 1);
  EXPECT_EQ(rx->pending_keyframe_request, std::nullopt);
  EXPECT_EQ(rx->remb_bitrate, std::nullopt);

  // At once again: nothing is due, the requests were taken.
  session.feedback().clear();
  step();
  EXPECT_TRUE(session.feedback().empty());
}

TEST_F(TimeoutStep, FirCarriesAWrappingSequenceNumber) {
  ASSERT_EQ(receive(Pt{96}, 1, Ssrc{500}, video), RtpOutcome::Taken);
  StreamRx* rx = session.streams_rx().stream(Ssrc{500});
  ASSERT_TRUE(rx);
  rx->fir_seq = 255;
  for (uint8_t want : {255, 0}) {
    rx->pending_keyframe_request = FeedbackKind::Fir;
    step();
    const auto firs = items_of<Fir>(session.feedback());
    ASSERT_EQ(firs.size(), 1u);
    EXPECT_EQ(firs[0].reports[0], (FirEntry{Ssrc{500}, want}));
    session.feedback().clear();
  }
  EXPECT_EQ(rx->stats.firs, 2u);
}

TEST_F(TimeoutStep, AClosingSessionDoesNothing) {
  add_send_streams();
  ASSERT_EQ(receive(Pt{96}, 1, Ssrc{500}, video), RtpOutcome::Taken);
  session.streams_rx().stream(Ssrc{500})->pending_keyframe_request = FeedbackKind::Pli;
  session.close();
  MediaWrite w;
  w.pt = Pt{96};
  w.data = std::make_shared<const Bytes>(100, uint8_t{1});
  session.write(video, std::move(w));
  step();
  EXPECT_TRUE(session.feedback().empty());
  EXPECT_EQ(session.media()[0].writes().size(), 1u);
  EXPECT_TRUE(session.streams_rx().stream(Ssrc{500})->pending_keyframe_request.has_value());
  EXPECT_EQ(session.streams_rx().stream(Ssrc{500})->last_report, beginning_of_time());
}

TEST_F(TimeoutStep, WithoutSendStreamsTheSenderSsrcIsDrawnOnce) {
  ASSERT_EQ(receive(Pt{111}, 1, Ssrc{500}, audio), RtpOutcome::Taken);
  std::vector<Ssrc> senders;
  for (int i = 0; i < 3; ++i) {
    step();
    const auto rrs = items_of<ReceiverReport>(session.feedback());
    ASSERT_EQ(rrs.size(), 1u) << i;
    senders.push_back(rrs[0].sender_ssrc);
    session.feedback().clear();
    now += 5s;
  }
  EXPECT_NE(senders[0], Ssrc{0});
  EXPECT_NE(senders[0], Ssrc{500});
  EXPECT_EQ(senders[1], senders[0]);
  EXPECT_EQ(senders[2], senders[0]);
}

TEST_F(TimeoutStep, SsrcSweepKeepsThirtySecondsAndRunsEveryTenSeconds) {
  auto& rx = session.streams_rx();
  const Instant t = now;
  auto bind = [&](uint32_t ssrc, Instant at) {
    session.stream_rx_or_insert(Ssrc{ssrc}, std::nullopt, audio, std::nullopt);
    ASSERT_TRUE(rx.mid_for_ssrc(at, Ssrc{ssrc}));
  };
  auto bound = [&](uint32_t ssrc) { return rx.bindings().contains(Ssrc{ssrc}); };
  bind(500, t);
  now = t + 30s;
  step();  // a sweep: exactly 30 s old is kept
  EXPECT_TRUE(bound(500));
  bind(600, t + 10s);
  bind(700, t + 10s + 1ns);
  now = t + 30s + 1ns;
  step();  // only 1 ns after the last sweep: none now
  EXPECT_TRUE(bound(500));
  now = t + 40s;
  step();  // exactly 10 s after the last sweep: still none
  EXPECT_TRUE(bound(500));
  now = t + 40s + 1ns;
  step();
  EXPECT_FALSE(bound(500));
  EXPECT_FALSE(bound(600));  // 30 s and 1 ns
  EXPECT_TRUE(bound(700));   // 30 s
}

// A peer that moves its video source to a fresh SSRC with every packet:
// each one passes SRTP and moves the line's stream, yet the per-SSRC
// records stay those of the current source, and receiver reports keep
// their interval instead of leaving with every switch.
TEST_F(TimeoutStep, FreshSsrcsNeitherGrowTheRecordsNorBringReportsForward) {
  size_t rtcp = 0;
  for (uint32_t i = 0; i < 2000; ++i) {
    ASSERT_EQ(receive(Pt{96}, static_cast<uint16_t>(i), Ssrc{1000 + i}, video), RtpOutcome::Taken);
    step();
    while (session.poll_datagram(now)) ++rtcp;
    now += 1ms;
  }
  auto& rx = session.streams_rx();
  EXPECT_EQ(rx.streams().size(), 1u);
  EXPECT_EQ(rx.bindings().size(), 1u);
  EXPECT_EQ(rx.registers().size(), 1u);
  // Two seconds of a stream without RTX: the first report at once, the
  // next one due after five.
  EXPECT_EQ(rtcp, 1u);
}

// Streams the answer named, more than a line takes: the SSRCs beyond the
// limit are dropped and counted, until the sweep frees room.
TEST_F(TimeoutStep, AMediaLineTakesAtMostItsLimitOfSsrcs) {
  constexpr uint32_t kLimit = ReceiveStreams::kMaxSsrcsPerMediaLine;
  for (uint32_t i = 0; i < kLimit + 4; ++i) session.stream_rx_or_insert(Ssrc{700 + i}, std::nullopt, video, std::nullopt);
  size_t taken = 0;
  for (uint32_t i = 0; i < kLimit + 4; ++i) taken += receive(Pt{96}, 1, Ssrc{700 + i}, video) == RtpOutcome::Taken;
  EXPECT_EQ(taken, kLimit);
  EXPECT_EQ(session.dropped_over_ssrc_limit(), 4u);
  EXPECT_EQ(session.streams_rx().bindings().size(), kLimit);
  EXPECT_LE(session.streams_rx().registers().size(), kLimit);
  // The bound ones report; the refused ones do not.
  now += 5s;
  step();
  EXPECT_EQ(items_of<ReceiverReport>(session.feedback()).size(), kLimit);
  session.feedback().clear();

  now += 41s;
  step();  // every binding is older than 30 s: swept with its window
  EXPECT_TRUE(session.streams_rx().bindings().empty());
  EXPECT_TRUE(session.streams_rx().registers().empty());
  EXPECT_EQ(receive(Pt{96}, 2, Ssrc{700 + kLimit}, video), RtpOutcome::Taken);
}

TEST_F(TimeoutStep, SixtyDlrrSourcesLeaveFiftyAtATimeBesideSenderReports) {
  add_send_streams();
  step();
  session.feedback().clear();
  for (uint32_t i = 1; i <= 60; ++i) session.dlrr_sources().record(Ssrc{1000 + i}, i, now);
  now += 1s;  // the video sender report is due
  step();
  auto xrs = items_of<ExtendedReport>(session.feedback());
  ASSERT_EQ(xrs.size(), 1u);
  auto dlrr = std::get<Dlrr>(xrs[0].blocks[0]);
  ASSERT_EQ(dlrr.items.size(), 50u);
  EXPECT_EQ(dlrr.items[0], (DlrrItem{Ssrc{1001}, 1, 65536}));
  EXPECT_EQ(dlrr.items[49].ssrc, Ssrc{1050});
  EXPECT_EQ(session.dlrr_sources().size(), 10u);

  session.feedback().clear();
  now += 500ms;  // no sender report due: the rest waits
  step();
  EXPECT_TRUE(items_of<ExtendedReport>(session.feedback()).empty());
  EXPECT_EQ(session.dlrr_sources().size(), 10u);

  now += 500ms;
  step();
  xrs = items_of<ExtendedReport>(session.feedback());
  ASSERT_EQ(xrs.size(), 1u);
  dlrr = std::get<Dlrr>(xrs[0].blocks[0]);
  ASSERT_EQ(dlrr.items.size(), 10u);
  EXPECT_EQ(dlrr.items[0], (DlrrItem{Ssrc{1051}, 51, 2 * 65536}));
  EXPECT_TRUE(session.dlrr_sources().empty());
}

TEST_F(TimeoutStep, G722TimestampsAdvanceAtEightKilohertz) {
  add_send_streams();
  const Instant wallclock = now;
  for (uint64_t t : {320, 640}) {
    MediaWrite w;
    w.pt = Pt{9};
    w.time = MediaTime{t, Frequency{16000}};
    w.wallclock = wallclock;
    w.data = std::make_shared<const Bytes>(160, uint8_t{0x55});
    session.write(audio, std::move(w));
  }
  std::vector<uint32_t> stamps;
  for (int i = 0; i < 2; ++i) {
    step();
    session.feedback().clear();  // the reports are not looked at here
    while (auto datagram = session.poll_datagram(now)) {
      const Bytes& d = *datagram;
      if (d[1] >= 192 && d[1] <= 223) continue;
      stamps.push_back(static_cast<uint32_t>(d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7]));
    }
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{160, 320}));
  // The sender report extrapolates the newest packet at 8000 Hz.
  now = wallclock + 5s;
  step();
  const auto srs = items_of<SenderReport>(session.feedback());
  const auto audio_sr = std::ranges::find(srs, Ssrc{20}, [](const SenderReport& sr) { return sr.sender_info.ssrc; });
  ASSERT_NE(audio_sr, srs.end());
  EXPECT_EQ(audio_sr->sender_info.rtp_time.value, 320u + 5 * 8000);
  EXPECT_EQ(audio_sr->sender_info.sender_packet_count, 2u);
}

TEST_F(TimeoutStep, ABadWriteIsReportedAndTheRestOfTheStepRuns) {
  add_send_streams();
  // A write on a line without a send stream, then a good one on another.
  MediaWrite bad;
  bad.pt = Pt{96};
  bad.rid = Rid::from_text("nope");
  bad.data = std::make_shared<const Bytes>(100, uint8_t{1});
  session.write(video, std::move(bad));
  MediaWrite good;
  good.pt = Pt{111};
  good.time = MediaTime{960, Frequency{48000}};
  good.wallclock = now;
  good.data = std::make_shared<const Bytes>(100, uint8_t{1});
  session.write(audio, std::move(good));
  ASSERT_EQ(receive(Pt{96}, 1, Ssrc{500}, video), RtpOutcome::Taken);
  session.streams_rx().stream(Ssrc{500})->pending_keyframe_request = FeedbackKind::Pli;

  auto stepped = session.handle_timeout(now);
  ASSERT_FALSE(stepped.has_value());
  EXPECT_EQ(stepped.error().kind, MediaStepError::Kind::NoSenderSource);
  EXPECT_TRUE(session.media()[0].writes().empty());  // dropped
  EXPECT_TRUE(session.media()[1].writes().empty());  // packetized
  EXPECT_EQ(items_of<Pli>(session.feedback()).size(), 1u);
  EXPECT_EQ(items_of<ReceiverReport>(session.feedback()).size(), 1u);
  bool rtp = false;
  while (auto datagram = session.poll_datagram(now)) rtp = rtp || !((*datagram)[1] >= 192 && (*datagram)[1] <= 223);
  EXPECT_TRUE(rtp);
  EXPECT_TRUE(session.handle_timeout(now).has_value());
}

TEST_F(TimeoutStep, PausesAndTheEarliestPauseDeadlineCounts) {
  // Opus has no RTX: no NACKs, so no NACK deadline in front of the pauses.
  add_test_line(session, Mid::from_text("b"), sdp::MediaKind::Audio, {Pt{111}});
  session.media().erase(session.media().begin());  // no video line
  const Instant t = now;
  ASSERT_EQ(receive(Pt{111}, 1, Ssrc{600}, Mid::from_text("b")), RtpOutcome::Taken);
  now = t + 1s;
  ASSERT_EQ(receive(Pt{111}, 1, Ssrc{500}, audio), RtpOutcome::Taken);
  step();
  while (session.poll_frame(now)) {
  }
  // 500 comes first in the map but pauses later (t + 2.5 s) than 600.
  EXPECT_EQ(session.media_deadline(), t + 1500ms);
  now = t + 1500ms;
  step();
  EXPECT_TRUE(session.streams_rx().stream(Ssrc{600})->paused());
  EXPECT_FALSE(session.streams_rx().stream(Ssrc{500})->paused());
  EXPECT_EQ(session.media_deadline(), t + 2500ms);
}

TEST_F(TimeoutStep, OneDueWritePerLineAndStep) {
  add_send_streams();
  auto write = [&](const Mid& mid, Pt pt, OptInstant due) {
    MediaWrite w;
    w.pt = pt;
    w.wallclock = now;
    w.due = due;
    w.data = std::make_shared<const Bytes>(10, uint8_t{1});
    session.write(mid, std::move(w));
  };
  write(video, Pt{96}, now + 1ns);  // not yet due
  write(video, Pt{96}, std::nullopt);
  write(audio, Pt{111}, now);  // due exactly now
  write(audio, Pt{111}, now);
  auto& v = session.media()[0].writes();
  auto& a = session.media()[1].writes();
  step();
  EXPECT_EQ(v.size(), 2u);  // the front write holds the line back
  EXPECT_EQ(a.size(), 1u);
  step();
  EXPECT_EQ(a.size(), 0u);
  now += 1ns;
  step();
  EXPECT_EQ(v.size(), 1u);
  step();
  EXPECT_EQ(v.size(), 0u);
}

TEST_F(TimeoutStep, MediaDeadlineSources) {
  // Two media lines, nothing sent or received: nothing to wait for.
  EXPECT_EQ(session.media_deadline(), std::nullopt);

  // A send stream reports once its kind is known.
  add_send_streams();
  EXPECT_EQ(session.media_deadline(), not_happening());  // unknown kind: never
  step();
  EXPECT_LT(session.media_deadline(), now);  // kinds known, the first reports are due
  step();
  EXPECT_EQ(session.media_deadline(), now + 1s);  // the video stream's next report

  // A write due later, then one due at once.
  MediaWrite later;
  later.pt = Pt{111};
  later.due = now + 5ms;
  later.data = std::make_shared<const Bytes>(10, uint8_t{1});
  session.write(audio, std::move(later));
  EXPECT_EQ(session.media_deadline(), now + 5ms);
  MediaWrite at_once;
  at_once.pt = Pt{96};
  at_once.data = std::make_shared<const Bytes>(10, uint8_t{1});
  session.write(video, std::move(at_once));
  EXPECT_EQ(session.media_deadline(), beginning_of_time());
  session.media()[0].writes().clear();
  session.media()[1].writes().clear();

  // A keyframe request waits for the next step.
  ASSERT_EQ(receive(Pt{111}, 1, Ssrc{500}, audio), RtpOutcome::Taken);
  step();
  while (session.poll_frame(now)) {
  }
  EXPECT_EQ(session.media_deadline(), now + 1s);
  session.streams_rx().stream(Ssrc{500})->pending_keyframe_request = FeedbackKind::Pli;
  EXPECT_EQ(session.media_deadline(), beginning_of_time());
  step();
  EXPECT_EQ(session.media_deadline(), now + 1s);
}

class TimeoutStepWithEstimator : public TimeoutStep {
 protected:
  static MediaSettings estimating() {
    MediaSettings s;
    s.initial_bitrate = Bitrate::mbps(1);
    return s;
  }
  TimeoutStepWithEstimator() : TimeoutStep(estimating()) {}
};

TEST_F(TimeoutStepWithEstimator, TheEstimatorsNextUpdateIsADeadline) {
  const Bwe* bwe = session.bwe();
  const PacerBudget* budget = session.budget();
  ASSERT_TRUE(bwe && budget);
  EXPECT_EQ(budget->rate(), Bitrate::mbps(0.65));
  step();
  // No report yet: the rate controller looks again in 25 ms, before the
  // paced pacer's 40 ms.
  EXPECT_EQ(bwe->next_update(), now + 25ms);
  EXPECT_EQ(session.media_deadline(), now + 25ms);
}

class TimeoutStepSmallMtu : public TimeoutStep {
 protected:
  static MediaSettings small() {
    MediaSettings s;
    s.mtu = 99;
    return s;
  }
  TimeoutStepSmallMtu() : TimeoutStep(small()) {}
};

TEST_F(TimeoutStepSmallMtu, NoTwccFeedbackButTheScheduleMovesOn) {
  enable_twcc();
  ASSERT_EQ(receive(Pt{96}, 1, Ssrc{500}, video, 1), RtpOutcome::Taken);
  ASSERT_EQ(session.twcc_feedback_timeout(), beginning_of_time() + 50ms);
  step();
  EXPECT_TRUE(items_of<Twcc>(session.feedback()).empty());
  EXPECT_EQ(session.twcc_feedback_timeout(), now + 50ms);
}

TEST_F(TimeoutStep, TwccFeedbackEveryFiftyMilliseconds) {
  enable_twcc();
  ASSERT_EQ(receive(Pt{96}, 1, Ssrc{500}, video, 1), RtpOutcome::Taken);
  step();
  EXPECT_EQ(items_of<Twcc>(session.feedback()).size(), 1u);
  EXPECT_EQ(session.twcc_feedback_timeout(), std::nullopt);  // nothing left to report
  session.feedback().clear();
  ASSERT_EQ(receive(Pt{96}, 2, Ssrc{500}, video, 2), RtpOutcome::Taken);
  now += 49ms;
  step();
  EXPECT_TRUE(items_of<Twcc>(session.feedback()).empty());
  now += 1ms;
  step();
  EXPECT_EQ(items_of<Twcc>(session.feedback()).size(), 1u);
}

}  // namespace
}  // namespace telvo::media
