// The media session's RTCP receive path: compound packets protected with
// the peer's SRTCP keys go in, and the receive streams, send streams and
// session state show what each feedback item did.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/common/random.h"
#include "engine/media/rtcp/ntp_time.h"
#include "engine/media/rtcp/rtcp_fb.h"
#include "engine/media/rtp/rtp_header.h"
#include "engine/media/session/session.h"
#include "tests/engine/media/test_crypto.h"
#include "tests/engine/media/test_session.h"

namespace telvo::media {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

Bytes compound(const std::vector<Rtcp>& items) {
  Bytes out;
  for (const auto& item : items) item.write_to(out);
  return out;
}

uint32_t compact_now(Instant now) { return compact_ntp(ntp_from_unix(instant_to_unix_time(now))); }

// A whole second whose compact NTP time leaves a few seconds below it.
Instant whole_second(Instant from) {
  Instant now = from - instant_to_unix_time(from) % 1s;
  while ((compact_now(now) >> 16) < 4) now = now + 1s;
  return now;
}

ReceptionReport block(uint32_t ssrc, uint32_t last_sr_time = 0, uint32_t last_sr_delay = 0) {
  ReceptionReport b;
  b.ssrc = Ssrc{ssrc};
  b.last_sr_time = last_sr_time;
  b.last_sr_delay = last_sr_delay;
  return b;
}

Rtcp rr(std::initializer_list<ReceptionReport> blocks) { return Rtcp{ReceiverReport{Ssrc{99}, blocks}}; }
Rtcp pli(uint32_t ssrc) { return Rtcp{Pli{Ssrc{99}, Ssrc{ssrc}}}; }
Rtcp fir(uint32_t ssrc) { return Rtcp{Fir{Ssrc{99}, {FirEntry{Ssrc{ssrc}, 1}}}}; }
Rtcp nack(uint32_t ssrc, uint16_t pid, uint16_t blp) { return Rtcp{Nack{Ssrc{99}, Ssrc{ssrc}, {{pid, blp}}}}; }
Rtcp app(uint32_t media) { return Rtcp{AppSpecificFeedback{Ssrc{99}, Ssrc{media}, SharedBytes(Bytes{1, 2, 3, 4})}}; }

// A report of transport-wide numbers [base, base + count), all received
// 1 ms apart.
Rtcp twcc(uint16_t base, uint16_t count, uint8_t feedback_count) {
  Twcc t;
  t.sender_ssrc = Ssrc{99};
  t.ssrc = Ssrc{10};
  t.base_seq = base;
  t.status_count = count;
  t.reference_time = 10;
  t.feedback_count = feedback_count;
  t.chunks = {RunChunk{PacketStatus::ReceivedSmallDelta, count}};
  t.delta.assign(count, TwccDelta{false, 4});
  return Rtcp{t};
}

TEST(RtcpFb, FlattensEveryPacketIntoItemsRoutedByTheirSource) {
  SenderReport sr;
  sr.sender_info.ssrc = Ssrc{1};
  sr.reports = {block(2), block(3)};
  ExtendedReport xr{Ssrc{4}, {Rrtr{}, Dlrr{{DlrrItem{Ssrc{5}}, DlrrItem{Ssrc{6}}}}}};
  Remb remb{Ssrc{99}, Ssrc{0}, 1e6F, {8, 9}};
  Remb remb_unlisted{Ssrc{99}, Ssrc{10}, 1e6F, {}};
  Twcc twcc;
  twcc.ssrc = Ssrc{11};

  struct Case {
    const char* name;
    Rtcp rtcp;
    std::vector<std::pair<size_t, std::optional<uint32_t>>> items;  // variant index, routing SSRC
  };
  const std::optional<uint32_t> none;
  const Case cases[] = {
      {"sender report: its info, then its blocks", Rtcp{sr}, {{0, 1}, {1, 2}, {1, 3}}},
      {"receiver report blocks", rr({block(2)}), {{1, 2}}},
      {"extended report blocks in order; RRTR under the report's SSRC", Rtcp{xr}, {{3, 4}, {2, 5}, {2, 6}}},
      {"one item per SDES chunk", Rtcp{Descriptions{{Sdes{Ssrc{1}, {}}, Sdes{Ssrc{2}, {}}}}}, {{4, 1}, {4, 2}}},
      {"one item per goodbye SSRC", Rtcp{Goodbye{{Ssrc{1}, Ssrc{2}}}}, {{5, 1}, {5, 2}}},
      {"NACK by its media source", nack(7, 1, 0), {{6, 7}}},
      {"PLI by its media source", pli(7), {{7, 7}}},
      {"one item per FIR entry", Rtcp{Fir{Ssrc{99}, {FirEntry{Ssrc{1}, 0}, FirEntry{Ssrc{2}, 0}}}}, {{8, 1}, {8, 2}}},
      {"TWCC is the session's", Rtcp{twcc}, {{9, none}}},
      {"REMB by the first SSRC it lists", Rtcp{remb}, {{10, 8}}},
      {"REMB without a list by its media source", Rtcp{remb_unlisted}, {{10, 10}}},
      {"application feedback is the session's", app(7), {{11, none}}},
  };
  for (const auto& c : cases) {
    std::vector<RtcpFb> out;
    flatten_rtcp(c.rtcp, out);
    std::vector<std::pair<size_t, std::optional<uint32_t>>> got;
    for (const auto& fb : out) {
      const auto ssrc = fb.ssrc();
      got.emplace_back(fb.item.index(), ssrc ? std::optional(ssrc->value) : std::nullopt);
    }
    EXPECT_EQ(got, c.items) << c.name;
  }
}

TEST(DlrrSources, KeepsOneRecordPerSourceAndTheNewest300) {
  DlrrSources sources;
  const Instant t0 = beginning_of_time() + 1s;
  for (uint32_t i = 1; i <= 301; ++i) sources.record(Ssrc{i}, i, t0);
  EXPECT_EQ(sources.size(), DlrrSources::kMaxSources);
  sources.record(Ssrc{5}, 500, t0 + 1s);  // known: in place, nothing pushed out
  EXPECT_EQ(sources.size(), DlrrSources::kMaxSources);
  auto first = sources.take(4);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0].ssrc, Ssrc{2});  // the first source is gone
  EXPECT_EQ(first[3].ssrc, Ssrc{5});
  EXPECT_EQ(first[3].last_rr_time, 500u);
  EXPECT_EQ(first[3].arrival, t0 + 1s);
  EXPECT_EQ(sources.size(), 296u);
  EXPECT_EQ(sources.take(1000).size(), 296u);
  EXPECT_TRUE(sources.empty());
}

// A session with a video line sending on SSRC 10 (RTX 11) and an audio
// line sending on SSRC 20 without RTX, receiving video on SSRC 30.
class SessionRtcp : public ::testing::Test {
 protected:
  explicit SessionRtcp(MediaConfig config = {})
      : session(std::move(config), std::make_shared<SeededRandom>(3)), peer(test_crypto(), kTestProfile, test_keying_material(), true) {
    add_test_line(session, video, sdp::MediaKind::Video, {Pt{96}});
    add_test_line(session, audio, sdp::MediaKind::Audio, {Pt{111}});
    session.stream_tx_or_insert(Ssrc{10}, Ssrc{11}, {video, std::nullopt}).reset_rtx(1000);
    session.stream_tx_or_insert(Ssrc{20}, std::nullopt, {audio, std::nullopt}).reset_rtx(50);
    session.stream_rx_or_insert(Ssrc{30}, std::nullopt, video, std::nullopt);
    session.set_keying_material(test_crypto(), kTestProfile, test_keying_material(), false);
  }

  // Feeds the items as one protected compound packet; the guard it left.
  std::optional<DirtyGuard> feed(const std::vector<Rtcp>& items, Instant at) {
    DirtyGuard guard;
    if (!session.handle_rtcp(at, peer.protect_rtcp(compound(items), 1500), guard)) return std::nullopt;
    return guard;
  }
  std::optional<DirtyGuard> feed(const std::vector<Rtcp>& items) { return feed(items, now); }

  // Sends `n` one-packet video frames; the wire sequence numbers.
  std::vector<uint16_t> send_video(size_t n) {
    std::vector<uint16_t> seqs;
    for (size_t i = 0; i < n; ++i) {
      MediaWrite w;
      w.pt = Pt{96};
      w.time = MediaTime{i * 3000, Frequency{90000}};
      w.wallclock = now;
      w.data = std::make_shared<const Bytes>(100, uint8_t{7});
      session.write(video, std::move(w));
      EXPECT_TRUE(session.handle_timeout(now).has_value());
      while (session.poll_datagram(now)) {
      }
      seqs.push_back(tx(10).last_sent_seq().wire());
    }
    return seqs;
  }

  StreamTx& tx(uint32_t ssrc) { return *session.stream_tx(Ssrc{ssrc}); }
  StreamRx& rx(uint32_t ssrc) { return *session.streams_rx().stream(Ssrc{ssrc}); }

  Mid video = Mid::from_text("v");
  Mid audio = Mid::from_text("a");
  Instant now = whole_second(beginning_of_time() + 10s);
  Session session;
  SrtpContext peer;
};

TEST_F(SessionRtcp, ReportBlockRoundTrip) {
  const uint32_t n = compact_now(now);
  struct Case {
    const char* name;
    uint32_t last_sr_time;
    uint32_t last_sr_delay;
    std::optional<Duration> rtt;
  };
  const Case cases[] = {
      {"no sender report seen", 0, 0, std::nullopt},
      {"no delay", n - 0x10000, 0, std::nullopt},
      {"reference in the future", n + 0x10000, 0x8000, std::nullopt},
      {"half a second, to the nanosecond", n - 0x10000, 0x8000, 500'000'000ns},
  };
  for (const auto& c : cases) {
    tx(20).feedback.rtt = 1s;
    ASSERT_TRUE(feed({rr({block(20, c.last_sr_time, c.last_sr_delay)})})) << c.name;
    EXPECT_EQ(tx(20).feedback.rtt, c.rtt) << c.name;
  }
}

TEST_F(SessionRtcp, ReportBlockIsStoredWithItsSequenceNumberExtended) {
  send_video(3);
  const uint64_t last = tx(10).last_sent_seq().value;
  ReceptionReport b = block(10);
  b.max_seq = static_cast<uint32_t>(last) - 1;
  b.fraction_lost = 51;
  ASSERT_TRUE(feed({rr({b})}));
  const auto& stored = tx(10).feedback.last_report;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->block, b);
  EXPECT_EQ(stored->max_seq, last - 1);
  ASSERT_EQ(tx(10).feedback.loss_history.size(), 1u);
  EXPECT_EQ(tx(10).feedback.loss_history.front(), std::pair(last - 1, 0.2F));
  // A peer reporting without end keeps only the newest reports.
  for (size_t i = 0; i < 2 * StreamTxFeedback::kMaxLossHistory; ++i) ASSERT_TRUE(feed({rr({b})}));
  EXPECT_EQ(tx(10).feedback.loss_history.size(), StreamTxFeedback::kMaxLossHistory);
}

// A peer acknowledges each SSRC it receives with its own block; the one on
// the RTX SSRC belongs to the stream that repairs through it.
TEST_F(SessionRtcp, BlocksAcknowledgeTheMainAndTheRtxSsrc) {
  tx(10).feedback.rtt = 40ms;
  ASSERT_TRUE(feed({rr({block(11)})}));
  EXPECT_TRUE(tx(10).rtx_acked);
  EXPECT_FALSE(tx(10).main_acked);
  // The RTX block's numbers are the repair stream's: they neither replace
  // the stream's report nor clear its round trip.
  EXPECT_FALSE(tx(10).feedback.last_report);
  EXPECT_EQ(tx(10).feedback.rtt, 40ms);

  ASSERT_TRUE(feed({rr({block(10), block(20)})}));
  EXPECT_TRUE(tx(10).main_acked);
  EXPECT_TRUE(tx(10).rtx_acked);
  EXPECT_TRUE(tx(20).main_acked);
  EXPECT_FALSE(tx(20).rtx_acked);
  EXPECT_TRUE(feed({rr({block(12)})})->timeout_dirty);  // no stream: dropped, still taken up
}

TEST_F(SessionRtcp, NackQueuesTheRequestedPacketsInOrder) {
  const auto seqs = send_video(8);
  ASSERT_TRUE(feed({nack(10, seqs[2], 0x0005)}));
  EXPECT_EQ(tx(10).feedback.nacks, 1u);
  ASSERT_EQ(tx(10).resends_queued(), 3u);
  for (const uint16_t expected : {seqs[2], seqs[3], seqs[5]}) {
    auto next = tx(10).next_packet(now);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, NextPacket::Kind::Resend);
    EXPECT_EQ(next->packet->seq.wire(), expected);
  }
  // Asked again while the first request waits: one request only.
  ASSERT_TRUE(feed({nack(10, seqs[6], 0), nack(10, seqs[6], 0)}));
  EXPECT_EQ(tx(10).resends_queued(), 1u);
}

TEST_F(SessionRtcp, NackOfAPacketResentWithinTheRoundTripIsSkipped) {
  const auto seqs = send_video(2);
  ASSERT_TRUE(feed({nack(10, seqs[0], 0)}));
  ASSERT_TRUE(tx(10).next_packet(now));  // resent at `now`
  struct Case {
    std::optional<Duration> rtt;
    Duration since_resend;
    bool queued;
  };
  for (const auto& c : {Case{50ms, 10ms, false}, Case{50ms, 50ms, true}, Case{std::nullopt, 60ms, false},
                        Case{std::nullopt, 100ms, true}}) {
    tx(10).feedback.rtt = c.rtt;
    ASSERT_TRUE(feed({nack(10, seqs[0], 0)}, now + c.since_resend));
    EXPECT_EQ(tx(10).resends_queued(), c.queued ? 1u : 0u) << c.since_resend.count();
    while (tx(10).resends_queued() > 0) tx(10).next_packet(now);  // leaves `now` as the last resend
  }
}

TEST_F(SessionRtcp, NackForAnEmptyCacheOnlyCounts) {
  ASSERT_TRUE(feed({nack(20, 100, 0x0005)}));
  EXPECT_EQ(tx(20).feedback.nacks, 1u);
  EXPECT_EQ(tx(20).resends_queued(), 0u);
}

TEST_F(SessionRtcp, KeyframeRequestsCountAndTheLastOneWins) {
  struct Case {
    std::vector<Rtcp> items;
    uint64_t plis;
    uint64_t firs;
    FeedbackKind pending;
  };
  const Case cases[] = {
      {{pli(10), pli(10), fir(10)}, 2, 1, FeedbackKind::Fir},
      {{fir(10), pli(10), pli(10)}, 2, 1, FeedbackKind::Pli},
  };
  for (const auto& c : cases) {
    tx(10).feedback = {};
    // Each in a packet of its own: a compound packet sorts its items.
    for (const auto& item : c.items) ASSERT_TRUE(feed({item}));
    EXPECT_EQ(tx(10).feedback.plis, c.plis);
    EXPECT_EQ(tx(10).feedback.firs, c.firs);
    EXPECT_EQ(tx(10).feedback.pending_keyframe_request, c.pending);
  }
}

TEST_F(SessionRtcp, RembReachesTheFirstListedStreamOnly) {
  ASSERT_TRUE(feed({Rtcp{Remb{Ssrc{99}, Ssrc{0}, 250'000.0F, {20, 10}}}}));
  EXPECT_EQ(tx(20).feedback.remb_bitrate, 250'000.0);
  EXPECT_EQ(tx(10).feedback.remb_bitrate, std::nullopt);
}

TEST_F(SessionRtcp, SdesTakesTheFirstNonEmptyCname) {
  struct Case {
    std::vector<std::pair<SdesType, std::string>> values;
    std::string cname;
  };
  const Case cases[] = {
      {{{SdesType::NAME, "n"}, {SdesType::CNAME, "peer"}, {SdesType::CNAME, "second"}}, "peer"},
      {{{SdesType::CNAME, ""}}, "peer"},  // an empty CNAME keeps the one known
      {{{SdesType::NAME, "other"}}, "peer"},
      {{{SdesType::CNAME, "moved"}}, "moved"},
  };
  for (const auto& c : cases) {
    Descriptions d;
    d.reports.push(Sdes{Ssrc{30}, {}});
    for (const auto& v : c.values) d.reports[0].values.push(v);
    ASSERT_TRUE(feed({Rtcp{d}}));
    EXPECT_EQ(rx(30).cname, c.cname);
  }
}

TEST_F(SessionRtcp, SenderReportIsStoredWithItsRtpTimeExtended) {
  SenderReport sr;
  sr.sender_info.ssrc = Ssrc{30};
  sr.sender_info.ntp_time = instant_to_unix_time(now);
  sr.sender_info.rtp_time = MediaTime{0xFFFF'FF00, Frequency{1}};
  sr.sender_info.sender_packet_count = 7;
  ASSERT_TRUE(feed({Rtcp{sr}}));
  auto stored = rx(30).last_sender_report;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->arrival, now);
  EXPECT_EQ(stored->rtp_time, 0xFFFF'FF00u);
  EXPECT_EQ(stored->clock_rate, 1u);  // no packet yet: no clock rate known
  EXPECT_EQ(stored->ntp_time, ntp_from_unix(sr.sender_info.ntp_time));
  EXPECT_EQ(stored->info.sender_packet_count, 7u);
  EXPECT_FALSE(stored->reported);

  rx(30).last_sender_report->reported = true;
  sr.sender_info.rtp_time = MediaTime{0x10, Frequency{1}};  // past the wrap
  ASSERT_TRUE(feed({Rtcp{sr}}, now + 1s));
  stored = rx(30).last_sender_report;
  EXPECT_EQ(stored->rtp_time, 0x1'0000'0010u);
  EXPECT_EQ(stored->arrival, now + 1s);
  EXPECT_FALSE(stored->reported);
}

TEST_F(SessionRtcp, ExtendedReportsFeedTheDlrrSourcesAndTheRoundTrip) {
  const UnixTime wall = instant_to_unix_time(now);
  ASSERT_TRUE(feed({Rtcp{ExtendedReport{Ssrc{30}, {Rrtr{wall}}}}}));
  ASSERT_EQ(session.dlrr_sources().size(), 1u);

  const uint32_t n = compact_now(now);
  const DlrrItem ours{Ssrc{10}, n - 0x18000, 0x10000};  // 0.5 s round trip
  const DlrrItem stranger{Ssrc{1234}, n - 0x14000, 0x10000};
  ASSERT_TRUE(feed({Rtcp{ExtendedReport{Ssrc{30}, {Dlrr{{stranger}}}}}}));
  EXPECT_EQ(rx(30).rtt, std::nullopt);  // not one of our SSRCs
  ASSERT_TRUE(feed({Rtcp{ExtendedReport{Ssrc{30}, {Dlrr{{ours}}}}}}));
  EXPECT_EQ(rx(30).rtt, 500'000'000ns);
}

TEST_F(SessionRtcp, OnlyApplicationFeedbackWithdrawsTheTimeoutRequest) {
  // An application-defined packet (204) is dropped by the parse.
  const Bytes app_defined = {0x80, 204, 0, 2, 0, 0, 0, 99, 'n', 'a', 'm', 'e'};
  DirtyGuard guard;
  ASSERT_TRUE(session.handle_rtcp(now, peer.protect_rtcp(app_defined, 1500), guard));
  EXPECT_TRUE(guard.output_dirty);
  EXPECT_FALSE(guard.timeout_dirty);

  auto only_app = feed({app(10)});
  ASSERT_TRUE(only_app);
  EXPECT_FALSE(only_app->timeout_dirty);
  auto slot = session.take_app_feedback();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->media_ssrc, Ssrc{10});
  EXPECT_EQ(slot->payload.size(), 4u);
  EXPECT_FALSE(session.take_app_feedback());  // taken once

  SenderReport unknown;
  unknown.sender_info.ssrc = Ssrc{4321};
  auto dropped = feed({Rtcp{unknown}, app(11)});
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->timeout_dirty);  // a dropped report still counts
  EXPECT_EQ(session.take_app_feedback()->media_ssrc, Ssrc{11});
}

TEST_F(SessionRtcp, BrokenDatagramsChangeNothingAndBrokenPacketsLoseNothingElse) {
  const Bytes plain = compound({pli(10)});
  DirtyGuard guard;
  EXPECT_FALSE(session.handle_rtcp(now, plain, guard));  // not protected
  Bytes sealed = peer.protect_rtcp(plain, 1500);
  sealed[sealed.size() / 2] ^= 1;
  EXPECT_FALSE(session.handle_rtcp(now, sealed, guard));
  EXPECT_FALSE(session.handle_rtcp(now, {}, guard));
  EXPECT_EQ(tx(10).feedback.plis, 0u);

  // A good PLI, then a NACK too short for its header, then a length past
  // the end: the PLI is applied, the rest dropped.
  Bytes broken = plain;
  for (uint8_t b : {0x81, 205, 0, 1, 0, 0, 0, 99}) broken.push_back(b);
  for (uint8_t b : {0x81, 206, 0, 9, 0, 0, 0, 99}) broken.push_back(b);
  EXPECT_TRUE(session.handle_rtcp(now, peer.protect_rtcp(broken, 1500), guard));
  EXPECT_EQ(tx(10).feedback.plis, 1u);

  Session keyless(MediaConfig{}, std::make_shared<SeededRandom>(1));
  EXPECT_FALSE(keyless.handle_rtcp(now, peer.protect_rtcp(plain, 1500), guard));
}

class SessionRtcpLogged : public SessionRtcp {
 protected:
  static MediaConfig logged() {
    MediaConfig c;
    c.settings.raw_packet_log = true;
    return c;
  }
  SessionRtcpLogged() : SessionRtcp(logged()) {}
};

TEST_F(SessionRtcpLogged, EveryParsedPacketIsLoggedInOrder) {
  ASSERT_TRUE(feed({rr({block(10)}), pli(10)}));
  auto* log = session.raw_packets();
  ASSERT_NE(log, nullptr);
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ(std::get<RawPacket::RtcpRx>(log->at(0).entry).rtcp, rr({block(10)}));
  EXPECT_EQ(std::get<RawPacket::RtcpRx>(log->at(1).entry).rtcp, pli(10));
}

TEST_F(SessionRtcpLogged, SentAndReceivedPacketsAreLoggedToo) {
  send_video(1);
  // The timeout step's own reports went out beside the frame; only the
  // frame's packet is looked at here.
  auto* logged = session.raw_packets();
  ASSERT_NE(logged, nullptr);
  std::erase_if(*logged, [](const RawPacket& p) { return std::holds_alternative<RawPacket::RtcpTx>(p.entry); });
  session.feedback().push_back(pli(30));
  ASSERT_TRUE(session.poll_datagram(now));

  RtpHeader h;
  h.payload_type = Pt{96};
  h.sequence_number = 7;
  h.ssrc = Ssrc{30};
  h.marker = true;
  Bytes header;
  h.write_to(header, session.extensions());
  const Bytes payload = {0x10, 1, 2, 3};
  ASSERT_EQ(session.handle_rtp(now, peer.protect_rtp(header, payload, h.ssrc, SeqNo{7})), RtpOutcome::Taken);

  // The timeout step's own reports are logged too: look for the three
  // packets of this test, in the order they were handled.
  const auto* log = session.raw_packets();
  ASSERT_NE(log, nullptr);
  const RawPacket::RtpTx* sent = nullptr;
  const RawPacket::RtcpTx* rtcp = nullptr;
  const RawPacket::RtpRx* received = nullptr;
  for (const auto& p : *log) {
    if (!sent) {
      if (const auto* e = std::get_if<RawPacket::RtpTx>(&p.entry); e && e->header.ssrc == Ssrc{10}) sent = e;
    } else if (!rtcp) {
      if (const auto* e = std::get_if<RawPacket::RtcpTx>(&p.entry); e && e->rtcp == pli(30)) rtcp = e;
    } else if (!received) {
      received = std::get_if<RawPacket::RtpRx>(&p.entry);
    }
  }
  ASSERT_TRUE(sent && rtcp && received);
  EXPECT_EQ(sent->payload.size(), 101u);  // the frame behind its VP8 descriptor
  EXPECT_EQ(received->header.sequence_number, 7);
  EXPECT_EQ(received->payload, payload);
}

TEST_F(SessionRtcp, NoRawPacketLogUnlessConfigured) { EXPECT_EQ(session.raw_packets(), nullptr); }

// With bandwidth estimation the transport-wide reports reach the estimator
// and the pacer; without it only the send register.
class SessionRtcpEstimated : public SessionRtcp {
 protected:
  static MediaConfig estimated() {
    MediaConfig c;
    c.settings.initial_bitrate = Bitrate(1'000'000.0);
    return c;
  }
  SessionRtcpEstimated() : SessionRtcp(estimated()) {}
};

TEST_F(SessionRtcpEstimated, TwccReportsReachTheEstimator) {
  send_video(4);
  ASSERT_NE(session.bwe(), nullptr);
  auto untouched = feed({twcc(1000, 2, 0)});  // numbers never sent
  ASSERT_TRUE(untouched);
  EXPECT_TRUE(untouched->timeout_dirty);
  EXPECT_FALSE(session.bwe()->rtt());

  // Two reports in one packet, each applied in turn.
  ASSERT_TRUE(feed({twcc(0, 2, 1), twcc(2, 2, 2)}, now + 50ms));
  EXPECT_TRUE(session.bwe()->rtt());
}

TEST_F(SessionRtcp, TwccWithoutEstimationIsStillTakenUp) {
  send_video(2);
  ASSERT_EQ(session.bwe(), nullptr);
  auto guard = feed({twcc(0, 2, 0)});
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->timeout_dirty);
}

}  // namespace
}  // namespace telvo::media
