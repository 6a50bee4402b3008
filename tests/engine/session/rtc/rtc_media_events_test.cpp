// The media events of the output loop between two sessions in memory: new
// and renegotiated lines, frames delivered once and in order (or reported
// lost) under loss and reordering, malformed payloads that never fail a
// poll, pause changes, keyframe and REMB requests, sender reports, RTP mode,
// the goodbyes of a graceful close, estimate events, the raw-packet log and
// application feedback, and the media records of the statistics.
#include <gtest/gtest.h>

#include "engine/media/rtcp/rtcp.h"
#include "engine/media/rtcp/rtcp_compound.h"
#include "tests/engine/session/rtc/media_pair.h"

namespace telvo::rtc {
namespace {

using sdp::Direction;
using sdp::MediaKind;
using std::chrono::milliseconds;
using testing::is_rtp;
using testing::vp8_frame;

// The event made of a frame a depacketizing buffer handed out: its time at
// the configured clock rate (G.722 travels at 8000 Hz), the earliest
// arrival of its packets with the sender report beside it, and the first
// packet's marker as a talkspurt's start for audio only.
TEST(MediaFrameEvent, RescaledTimeEarliestArrivalAndTalkspurt) {
  struct Case {
    const char* name;
    sdp::Codec codec;
    uint32_t clock_rate;
    MediaTime time;
    std::vector<int> arrivals_ms;  // one packet each
    bool first_marker;
    MediaTime want_time;
    size_t want_earliest;
    bool want_talkspurt;
  };
  const std::vector<Case> cases = {
      {"G.722 at 8000 Hz on the wire", sdp::Codec::G722, 16000, {3000, Frequency{8000}}, {0}, true,
       {6000, Frequency{16000}}, 0, true},
      {"opus at its own clock, packets out of order", sdp::Codec::Opus, 48000, {960, Frequency{48000}}, {5, 2, 9},
       false, {960, Frequency{48000}}, 1, false},
      {"video: a marker starts no talkspurt, a tie goes to the earlier packet", sdp::Codec::Vp8, 90000,
       {3000, Frequency{90000}}, {7, 3, 3}, true, {3000, Frequency{90000}}, 1, false},
      {"telephone-event", sdp::Codec::TelephoneEvent, 8000, {160, Frequency{8000}}, {1, 0}, true,
       {160, Frequency{8000}}, 1, true},
  };
  const Instant t0 = beginning_of_time() + std::chrono::seconds(10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdp::PayloadParams params;
    params.pt = Pt{100};
    params.codec = c.codec;
    params.clock_rate = c.clock_rate;
    media::DepacketizedFrame frame;
    frame.time = c.time;
    frame.data = {1, 2, 3};
    for (size_t i = 0; i < c.arrivals_ms.size(); ++i) {
      media::FramePacket packet;
      packet.seq = SeqNo{500 + i};
      packet.arrival = t0 + milliseconds(c.arrivals_ms[i]);
      packet.header.marker = i == 0 ? c.first_marker : false;
      media::SenderInfo info;
      info.sender_packet_count = static_cast<uint32_t>(i);
      packet.sender_info = info;
      frame.packets.push_back(packet);
    }
    const media::ReceivedFrame received{Mid::from_text("a"), Pt{100}, std::nullopt, frame};
    const MediaFrame event = media_frame(received, frame, params);
    EXPECT_EQ(event.media_time, c.want_time);
    EXPECT_EQ(event.first_arrival, frame.packets[c.want_earliest].arrival);
    ASSERT_TRUE(event.sender_info);
    EXPECT_EQ(event.sender_info->sender_packet_count, c.want_earliest);
    EXPECT_EQ(event.talkspurt_start, c.want_talkspurt);
    EXPECT_EQ(event.sequence_range, (std::pair{SeqNo{500}, SeqNo{500 + c.arrivals_ms.size() - 1}}));
    EXPECT_EQ(event.payload, (std::vector<uint8_t>{1, 2, 3}));
  }
}

class MediaEvents : public testing::MediaPairTest {
 protected:
  using testing::MediaPairTest::MediaPairTest;

  // Takes the events of kind T that `p` gave out so far.
  template <class T>
  std::vector<T> take(testing::PairPeer& p) {
    std::vector<T> out;
    for (auto& e : p.events) {
      if (auto* v = std::get_if<T>(&e.value)) out.push_back(std::move(*v));
    }
    std::erase_if(p.events, [](const Event& e) { return std::holds_alternative<T>(e.value); });
    return out;
  }

  // Runs the pair for `span` of simulated time in steps of 20 ms.
  void run_for(Duration span, const testing::RtcPair::Wire& wire = {}) {
    const Instant until = pair.now() + span;
    while (pair.now() < until) {
      ASSERT_TRUE(pair.run([] { return false; }, 20, wire));
      pair.advance_to(pair.now() + milliseconds(20));
    }
    ASSERT_TRUE(pair.drain(pair.a()) && pair.drain(pair.b()));
  }

  void write_video(uint64_t index, const std::vector<uint8_t>& frame) {
    ASSERT_TRUE(pair.a()
                    .rtc
                    ->write_media(a_video().mid(), std::nullopt, a_video().pts()[0],
                                  MediaTime{3000 * index, Frequency{90000}}, pair.now(), frame)
                    .has_value());
  }

  bool a_video_main(const Transmit& tx) { return a_video_ssrc(tx) == a_video_stream().ssrc(); }
  bool a_video_repair(const Transmit& tx) { return a_video_ssrc(tx) == a_video_stream().rtx(); }
  std::optional<Ssrc> a_video_ssrc(const Transmit& tx) {
    if (tx.source != pair.a().address || !is_rtp(tx)) return std::nullopt;
    auto opened = open(tx);
    return opened ? std::optional(opened->header.ssrc) : std::nullopt;
  }
};

TEST_F(MediaEvents, NewLinesAreAnnouncedOnceBothSidesAreKeyed) {
  for (testing::PairPeer* p : {&pair.a(), &pair.b()}) {
    auto added = take<MediaLineAdded>(*p);
    ASSERT_EQ(added.size(), 2u);
    const auto& lines = p->rtc->media_session().media();
    EXPECT_EQ(added[0].mid, lines[0].mid());
    EXPECT_EQ(added[0].kind, MediaKind::Audio);
    EXPECT_EQ(added[1].mid, lines[1].mid());
    EXPECT_EQ(added[1].kind, MediaKind::Video);
    EXPECT_EQ(added[1].direction, Direction::SendRecv);
    EXPECT_FALSE(added[1].simulcast.has_value());
    // Announced after the connection: the pending events wait for SRTP.
    EXPECT_LT(p->index_of<Event::Connected>(), p->index_of<MediaLineAdded>());
    EXPECT_EQ(p->count<MediaLineChanged>(), 0u);
  }
}

TEST_F(MediaEvents, ARenegotiatedDirectionIsAnnouncedOnce) {
  (void)take<MediaLineAdded>(pair.a());
  const Mid video = a_video().mid();
  pair.a().rtc->set_direction(video, Direction::SendOnly);
  auto offer = pair.a().rtc->create_offer();
  ASSERT_TRUE(offer);
  // B's first offer, with its video line now only receiving, is the answer.
  std::string answer = testing::as_media_answer(b_text, a_text, "passive");
  const size_t video_at = answer.find("m=video");
  ASSERT_NE(video_at, std::string::npos);
  answer.replace(answer.find("a=sendrecv", video_at), 10, "a=recvonly");
  auto parsed = sdp::Sdp::parse(answer);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(offer->pending), std::move(*parsed)).has_value());
  ASSERT_TRUE(pair.drain(pair.a()));
  auto changed = take<MediaLineChanged>(pair.a());
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].mid, video);
  EXPECT_EQ(changed[0].direction, Direction::SendOnly);
  EXPECT_EQ(pair.a().count<MediaLineAdded>(), 0u);
  pair.advance_to(pair.now() + milliseconds(10));
  ASSERT_TRUE(pair.drain(pair.a()));
  EXPECT_EQ(pair.a().count<MediaLineChanged>(), 0u);
}

// Which video packets of A the wire loses or holds back, by their order
// among A's video packets (1-based), and whether it lets the resends that
// B's NACKs ask for through.
struct WireCase {
  const char* name;
  std::vector<size_t> lost;
  std::vector<size_t> swapped_with_next;
  bool repairs = true;
};

class MediaFrames : public MediaEvents, public ::testing::WithParamInterface<WireCase> {};

TEST_P(MediaFrames, EveryFrameArrivesOnceInOrderOrIsReportedLost) {
  const WireCase& c = GetParam();
  // Six VP8 frames of three packets each (a keyframe first) and audio.
  std::vector<std::vector<uint8_t>> frames;
  for (uint8_t i = 0; i < 6; ++i) frames.push_back(vp8_frame(i == 0, 2500, i));
  for (uint64_t i = 0; i < frames.size(); ++i) write_video(i + 1, frames[i]);
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(pair.a()
                    .rtc
                    ->write_media(a().media()[0].mid(), std::nullopt, Pt{111},
                                  MediaTime{960 * (i + 1), Frequency{48000}}, pair.now(),
                                  std::vector<uint8_t>(60, static_cast<uint8_t>(i)))
                    .has_value());
  }
  size_t seen = 0;
  std::optional<Transmit> held;
  auto contains = [](const std::vector<size_t>& list, size_t n) { return std::ranges::find(list, n) != list.end(); };
  run_for(milliseconds(1500), [&](Transmit& tx, int&) {
    if (a_video_repair(tx)) return c.repairs;
    if (!a_video_main(tx)) return true;
    ++seen;
    if (contains(c.lost, seen)) return false;
    if (contains(c.swapped_with_next, seen)) {
      held = tx;
      return false;
    }
    if (held) {
      pair.deliver(tx);
      pair.deliver(*std::exchange(held, std::nullopt));
      return false;
    }
    return true;
  });
  EXPECT_GE(seen, 18u);

  auto got = take<MediaFrame>(pair.b());
  std::vector<std::vector<uint8_t>> video;
  std::vector<MediaFrame> video_frames;
  size_t audio = 0;
  for (auto& f : got) {
    if (f.mid == b().media()[0].mid()) {
      EXPECT_EQ(f.payload_params.pt, Pt{111});
      EXPECT_EQ(f.payload, std::vector<uint8_t>(60, static_cast<uint8_t>(audio)));
      EXPECT_EQ(f.media_time, (MediaTime{960 * (audio + 1), Frequency{48000}}));
      ++audio;
    } else {
      video.push_back(f.payload);
      video_frames.push_back(std::move(f));
    }
  }
  EXPECT_EQ(audio, 3u);
  // The frames that lost a packet are missing; the rest come in order, and
  // the first one after a gap is not contiguous.
  std::vector<std::vector<uint8_t>> expected;
  std::vector<bool> contiguous;
  bool gap = false;
  for (size_t i = 0; i < frames.size(); ++i) {
    const bool lost = !c.repairs && std::ranges::any_of(c.lost, [&](size_t n) { return (n - 1) / 3 == i; });
    if (lost) {
      gap = true;
      continue;
    }
    expected.push_back(frames[i]);
    contiguous.push_back(!gap);
    gap = false;
  }
  EXPECT_EQ(video, expected);
  ASSERT_EQ(video_frames.size(), expected.size());
  for (size_t i = 0; i < video_frames.size(); ++i) {
    const auto& f = video_frames[i];
    EXPECT_EQ(f.contiguous, contiguous[i]) << "frame " << i;
    EXPECT_EQ(f.sequence_range.second.value, f.sequence_range.first.value + 2);
    EXPECT_EQ(f.payload_params.pt, f.pt);
    EXPECT_EQ(f.media_time.frequency, Frequency{90000});
    EXPECT_FALSE(f.talkspurt_start);
    if (i > 0) {
      EXPECT_GT(f.sequence_range.first, video_frames[i - 1].sequence_range.second);
    }
  }
  EXPECT_TRUE(pair.b().errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Wire, MediaFrames,
                         ::testing::Values(WireCase{"clean", {}, {}}, WireCase{"reordered", {}, {2, 7, 13}},
                                           WireCase{"middle_repaired", {8}, {}},
                                           WireCase{"two_repaired_and_reordered", {5, 11}, {4, 16}},
                                           WireCase{"middle_lost", {8}, {}, false},
                                           WireCase{"lost_and_reordered", {11}, {4, 16}, false},
                                           WireCase{"two_frames_lost", {5, 15}, {}, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(MediaEvents, AMalformedPayloadIsCountedAndNeverFailsThePoll) {
  write_video(1, vp8_frame(true, 500, 1));
  std::vector<Transmit> sent;
  run_for(milliseconds(200), [&](Transmit& tx, int&) {
    if (a_video_main(tx)) sent.push_back(tx);
    return true;
  });
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(take<MediaFrame>(pair.b()).size(), 1u);

  // The next packet of the stream, properly protected, with a VP8
  // descriptor that has L without T.
  auto header = open(sent[0])->header;
  header.sequence_number = static_cast<uint16_t>(header.sequence_number + 1);
  header.timestamp += 3000;
  header.marker = true;
  header.ext_vals = {};
  std::vector<uint8_t> head;
  const size_t length = header.write_to(head, a_video().extensions());
  const std::vector<uint8_t> payload{0x90, 0x40, 0x01, 0x02, 0x03};
  auto datagram =
      a().srtp_tx()->protect_rtp(std::span(head).first(length), payload, header.ssrc, SeqNo{header.sequence_number});
  pair.deliver(Transmit{TransportProtocol::udp, pair.a().address, pair.b().address, std::move(datagram)});
  EXPECT_TRUE(pair.drain(pair.b()));
  EXPECT_TRUE(pair.b().errors.empty());
  EXPECT_EQ(pair.b().rtc->dropped_media_frames(), 1u);
  EXPECT_TRUE(pair.b().rtc->is_alive());

  // The stream goes on past the number the crafted packet took.
  (void)a_video_stream().next_seq();
  write_video(3, vp8_frame(false, 400, 3));
  run_for(milliseconds(200));
  auto frames = take<MediaFrame>(pair.b());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, vp8_frame(false, 400, 3));
  EXPECT_TRUE(pair.b().errors.empty());
}

TEST_F(MediaEvents, ResumeAndPauseOfAReceiveStream) {
  write_video(1, vp8_frame(true, 300, 1));
  run_for(milliseconds(100));
  // A stream starts paused: its first packet resumes it.
  auto changes = take<ReceiveStreamPaused>(pair.b());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].ssrc, a_video_stream().ssrc());
  EXPECT_EQ(changes[0].mid, b().media()[1].mid());
  EXPECT_FALSE(changes[0].paused);

  // Silence beyond the pause threshold pauses it, and the next frame
  // resumes it.
  run_for(milliseconds(1700));
  changes = take<ReceiveStreamPaused>(pair.b());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].paused);
  write_video(2, vp8_frame(false, 300, 2));
  run_for(milliseconds(100));
  changes = take<ReceiveStreamPaused>(pair.b());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].paused);
}

TEST_F(MediaEvents, FeedbackSlotsAreReportedOnceInTheirOrder) {
  // What RTCP handling leaves behind on each side, all at once.
  auto& tx = a_video_stream();
  tx.feedback.pending_keyframe_request = media::FeedbackKind::Fir;
  tx.feedback.remb_bitrate = 1.5e6;
  auto& rx = b().streams_rx().streams().begin()->second;
  media::StreamRx::SenderReport report;
  report.arrival = pair.now();
  report.info.ssrc = rx.ssrc();
  report.info.sender_packet_count = 17;
  report.rtp_time = (uint64_t{1} << 32) + 5;
  report.clock_rate = 90000;
  rx.last_sender_report = report;
  pair.advance_to(pair.now() + milliseconds(1));
  ASSERT_TRUE(pair.drain(pair.a()) && pair.drain(pair.b()));

  const size_t keyframe = pair.a().index_of<KeyframeRequested>();
  const size_t estimate = pair.a().index_of<Event::BitrateEstimate>();
  ASSERT_NE(keyframe, std::string::npos);
  ASSERT_NE(estimate, std::string::npos);
  EXPECT_LT(keyframe, estimate);
  const auto& k = *pair.a().first<KeyframeRequested>();
  EXPECT_EQ(k.mid, a_video().mid());
  EXPECT_EQ(k.kind, media::FeedbackKind::Fir);
  const auto* estimated = pair.a().first<Event::BitrateEstimate>();
  ASSERT_NE(estimated, nullptr);
  const auto& remb = std::get<BitrateEstimateSource::Remb>(estimated->source.value);
  EXPECT_EQ(remb.mid, a_video().mid());
  EXPECT_EQ(remb.bitrate, Bitrate(1.5e6));
  EXPECT_FALSE(tx.feedback.pending_keyframe_request);
  EXPECT_FALSE(tx.feedback.remb_bitrate);

  const auto* sr = pair.b().first<SenderReportReceived>();
  ASSERT_NE(sr, nullptr);
  EXPECT_EQ(sr->mid, rx.mid());
  EXPECT_EQ(sr->sender_info.sender_packet_count, 17u);
  EXPECT_EQ(sr->sender_info.rtp_time, (MediaTime{(uint64_t{1} << 32) + 5, Frequency{90000}}));
  EXPECT_TRUE(rx.last_sender_report->reported);

  // Nothing again on the next passes.
  pair.advance_to(pair.now() + milliseconds(1));
  ASSERT_TRUE(pair.drain(pair.a()) && pair.drain(pair.b()));
  EXPECT_EQ(pair.a().count<KeyframeRequested>(), 1u);
  EXPECT_EQ(pair.a().count<Event::BitrateEstimate>(), 1u);
  EXPECT_EQ(pair.b().count<SenderReportReceived>(), 1u);
}

// The calls that queue media work mark the session for output: the poll
// after them asks for the timeout step at once, not at a deadline reckoned
// before them. A write carries its marker and extension values through
// (an audio talkspurt), and a keyframe request of a receive stream reaches
// the peer's sender.
TEST_F(MediaEvents, WritesAndKeyframeRequestsAreTakenUpAtOnce) {
  run_for(milliseconds(100));
  testing::PairPeer& sender = pair.a();
  testing::PairPeer& receiver = pair.b();
  ASSERT_GT(sender.deadline, pair.now());
  const media::Media& audio = a().media()[0];
  media::MediaWrite write;
  write.pt = audio.pts()[0];
  write.time = MediaTime{960, Frequency{48000}};
  write.wallclock = pair.now();
  write.data = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0xF8, 1, 2, 3});
  write.marker = true;
  write.ext_vals.audio_level = -30;
  write.ext_vals.voice_activity = true;
  ASSERT_TRUE(sender.rtc->write_media(audio.mid(), write).has_value());
  ASSERT_TRUE(pair.drain(sender));
  EXPECT_LE(sender.deadline, pair.now());
  run_for(milliseconds(100));
  const auto frames = take<MediaFrame>(receiver);
  const auto talkspurt = std::ranges::find(frames, b().media()[0].mid(), &MediaFrame::mid);
  ASSERT_NE(talkspurt, frames.end());
  EXPECT_TRUE(talkspurt->talkspurt_start);
  EXPECT_EQ(talkspurt->extension_values.audio_level, -30);
  EXPECT_EQ(talkspurt->extension_values.voice_activity, true);

  // B asks A's video sender for a keyframe; it needs a stream to ask on.
  write_video(0, vp8_frame(true, 500, 1));
  run_for(milliseconds(100));
  ASSERT_GT(receiver.deadline, pair.now());
  const Mid video = b().media()[1].mid();
  ASSERT_TRUE(receiver.rtc->request_keyframe(video, std::nullopt, media::FeedbackKind::Pli).has_value());
  ASSERT_TRUE(pair.drain(receiver));
  EXPECT_LE(receiver.deadline, pair.now());
  run_for(milliseconds(100));
  const auto asked = take<KeyframeRequested>(sender);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].mid, a_video().mid());
  EXPECT_EQ(asked[0].kind, media::FeedbackKind::Pli);

  // Refusals: no such line, no such feedback on audio.
  EXPECT_EQ(receiver.rtc->request_keyframe(Mid::from_text("nope"), std::nullopt, media::FeedbackKind::Pli).error().kind(),
            RtcError::Kind::NoReceiverSource);
  EXPECT_EQ(
      receiver.rtc->request_keyframe(b().media()[0].mid(), std::nullopt, media::FeedbackKind::Fir).error().display(),
      "Requested feedback is not enabled: Fir");
}

TEST_F(MediaEvents, AGracefulCloseSaysGoodbyeForEverySendStreamBeforeDtlsCloses) {
  std::vector<Ssrc> expected;
  for (const auto& [ssrc, stream] : a().streams_tx()) {
    expected.push_back(ssrc);
    if (stream.rtx()) expected.push_back(*stream.rtx());
  }
  ASSERT_TRUE(pair.a().rtc->close().has_value());
  ASSERT_TRUE(pair.drain(pair.a()));
  std::vector<Ssrc> named;
  size_t bye_at = std::string::npos;
  size_t close_notify_at = std::string::npos;
  const auto& out = pair.a().outbox;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto& bytes = out[i].contents;
    if (!bytes.empty() && bytes[0] == 21 && close_notify_at == std::string::npos) close_notify_at = i;
    if (bytes.size() < 8 || (bytes[0] & 0xC0) != 0x80) continue;
    auto plain = b().srtp_rx()->unprotect_rtcp(bytes);
    if (!plain) continue;
    const auto items = media::Rtcp::parse_compound(SharedBytes(std::move(*plain)));
    for (const auto& item : items) {
      if (const auto* bye = std::get_if<media::Goodbye>(&item.item)) {
        bye_at = std::min(bye_at, i);
        named.insert(named.end(), bye->reports.begin(), bye->reports.end());
        // RFC 3550 section 6.1: without reduced-size RTCP a compound
        // packet starts with a report, and carries a CNAME.
        ASSERT_FALSE(items.empty());
        EXPECT_TRUE(std::holds_alternative<media::SenderReport>(items.front().item) ||
                    std::holds_alternative<media::ReceiverReport>(items.front().item));
        EXPECT_TRUE(std::ranges::any_of(
            items, [](const media::Rtcp& r) { return std::holds_alternative<media::Descriptions>(r.item); }));
      }
    }
  }
  std::ranges::sort(expected);
  std::ranges::sort(named);
  EXPECT_EQ(named, expected);
  ASSERT_NE(bye_at, std::string::npos);
  ASSERT_NE(close_notify_at, std::string::npos);
  EXPECT_LT(bye_at, close_notify_at);
  // The send streams hold nothing any more.
  for (const auto& [ssrc, stream] : a().streams_tx()) EXPECT_EQ(stream.queued(), 0u);
}

TEST_F(MediaEvents, StatisticsCarryTheMediaRecords) {
  for (uint64_t i = 0; i < 5; ++i) write_video(i + 1, vp8_frame(i == 0, 1800, static_cast<uint8_t>(i)));
  ASSERT_TRUE(pair.a()
                  .rtc
                  ->write_media(a().media()[0].mid(), std::nullopt, Pt{111}, MediaTime{960, Frequency{48000}},
                                pair.now(), std::vector<uint8_t>(70, 1))
                  .has_value());
  run_for(milliseconds(2500));
  auto ingress = take<MediaIngressStats>(pair.b());
  auto egress = take<MediaEgressStats>(pair.a());
  auto peer = take<PeerStats>(pair.b());
  ASSERT_FALSE(ingress.empty());
  ASSERT_FALSE(egress.empty());
  ASSERT_FALSE(peer.empty());
  const auto& last_in = ingress.back();
  auto video_in =
      std::ranges::find_if(ingress, [&](const MediaIngressStats& s) { return s.mid == b().media()[1].mid(); });
  ASSERT_NE(video_in, ingress.end());
  EXPECT_EQ(video_in->packets, 10u);
  EXPECT_GE(video_in->bytes, 5u * 1800);
  (void)last_in;
  auto video_out = std::ranges::find_if(egress, [&](const MediaEgressStats& s) { return s.mid == a_video().mid(); });
  ASSERT_NE(video_out, egress.end());
  EXPECT_EQ(video_out->packets, a_video_stream().packets());
  EXPECT_GT(peer.back().media_bytes_received, 5u * 1800);
  // Every transport-wide number B saw arrived.
  ASSERT_TRUE(peer.front().ingress_loss_fraction.has_value());
  EXPECT_EQ(*peer.front().ingress_loss_fraction, 0.0F);
}

// The whole exchange over the real RTCP paths: the keyframe is lost for
// good, B asks for another, A hears the request and sends one; sender
// reports reach B on their own schedule.
TEST_F(MediaEvents, ALostKeyframeIsAskedForAgainAndSenderReportsArrive) {
  write_video(1, vp8_frame(true, 2500, 1));
  write_video(2, vp8_frame(false, 900, 2));
  size_t seen = 0;
  run_for(milliseconds(600), [&](Transmit& tx, int&) {
    if (a_video_repair(tx)) return false;
    if (a_video_main(tx) && ++seen <= 3) return false;  // the keyframe's three packets
    return true;
  });
  // What B saw: only the interframe, nothing to decode it from.
  auto frames = take<MediaFrame>(pair.b());
  std::erase_if(frames, [&](const MediaFrame& f) { return f.mid != b().media()[1].mid(); });
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<media::Vp8Extra>(frames[0].codec_details));
  EXPECT_FALSE(std::get<media::Vp8Extra>(frames[0].codec_details).is_keyframe);
  EXPECT_EQ(pair.a().count<KeyframeRequested>(), 0u);

  // B asks for a keyframe; A's output loop reports the PLI once.
  ASSERT_TRUE(pair.b().rtc->request_keyframe(b().media()[1].mid(), std::nullopt, media::FeedbackKind::Pli));
  run_for(milliseconds(100));
  auto requests = take<KeyframeRequested>(pair.a());
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].mid, a_video().mid());
  EXPECT_FALSE(requests[0].rid.has_value());
  EXPECT_EQ(requests[0].kind, media::FeedbackKind::Pli);

  write_video(3, vp8_frame(true, 2000, 3));
  run_for(milliseconds(1500));
  frames = take<MediaFrame>(pair.b());
  std::erase_if(frames, [&](const MediaFrame& f) { return f.mid != b().media()[1].mid(); });
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, vp8_frame(true, 2000, 3));
  const auto* vp8 = std::get_if<media::Vp8Extra>(&frames[0].codec_details);
  ASSERT_NE(vp8, nullptr);
  EXPECT_TRUE(vp8->is_keyframe);

  // A's video stream has sent: its sender reports reached B, each once.
  auto reports = take<SenderReportReceived>(pair.b());
  ASSERT_FALSE(reports.empty());
  auto video_report = std::ranges::find_if(reports, [&](const auto& r) { return r.mid == b().media()[1].mid(); });
  ASSERT_NE(video_report, reports.end());
  EXPECT_EQ(video_report->sender_info.ssrc, a_video_stream().ssrc());
  EXPECT_EQ(video_report->sender_info.rtp_time.frequency, Frequency{90000});
  EXPECT_GT(video_report->sender_info.sender_packet_count, 0u);
  EXPECT_TRUE(pair.b().errors.empty());
  EXPECT_TRUE(pair.a().errors.empty());
}

class EstimateEvents : public MediaEvents {
 protected:
  static RtcConfig estimating() {
    RtcConfig config = testing::seeded_config(1);
    config.media.settings.initial_bitrate = Bitrate::kbps(600);
    return config;
  }
  EstimateEvents() : MediaEvents(estimating(), testing::seeded_config(2)) {}
};

TEST_F(EstimateEvents, TheEstimateIsAnnouncedWhilePaddingIsPossibleAndRepeatedAtTheEnd) {
  auto first = take<Event::BitrateEstimate>(pair.a());
  ASSERT_FALSE(first.empty());
  const auto* estimator = std::get_if<BitrateEstimateSource::Estimator>(&first.front().source.value);
  ASSERT_NE(estimator, nullptr);
  EXPECT_GT(estimator->bitrate, Bitrate::kbps(0));
  // The side without an estimator announces nothing.
  EXPECT_EQ(pair.b().count<Event::BitrateEstimate>(), 0u);

  // No line can carry padding once neither sends: the last value once more.
  const Bitrate last = std::get<BitrateEstimateSource::Estimator>(first.back().source.value).bitrate;
  for (const auto& media : a().media()) pair.a().rtc->set_direction(media.mid(), Direction::RecvOnly);
  auto offer = pair.a().rtc->create_offer();
  ASSERT_TRUE(offer);
  std::string answer = testing::as_media_answer(b_text, a_text, "passive");
  testing::replace_all(answer, "a=sendrecv", "a=sendonly");
  auto parsed = sdp::Sdp::parse(answer);
  ASSERT_TRUE(parsed);
  ASSERT_TRUE(pair.a().rtc->accept_answer(std::move(offer->pending), std::move(*parsed)).has_value());
  run_for(milliseconds(200));
  auto after = take<Event::BitrateEstimate>(pair.a());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(std::get<BitrateEstimateSource::Estimator>(after[0].source.value).bitrate, last);
  run_for(milliseconds(200));
  EXPECT_EQ(pair.a().count<Event::BitrateEstimate>(), 0u);
}

class RtpModeEvents : public MediaEvents {
 protected:
  static RtcConfig rtp_mode() {
    RtcConfig config = testing::seeded_config(2);
    config.media.settings.rtp_mode = true;
    return config;
  }
  RtpModeEvents() : MediaEvents(testing::seeded_config(1), rtp_mode()) {}
};

TEST_F(RtpModeEvents, PacketsComeOutWholeAndOnlyTheNewestOfTwo) {
  write_video(1, vp8_frame(true, 2500, 1));
  std::vector<Transmit> sent;
  run_for(milliseconds(100), [&](Transmit& tx, int&) {
    if (!a_video_main(tx)) return true;
    sent.push_back(tx);
    return false;
  });
  ASSERT_EQ(sent.size(), 3u);
  // One packet per poll as it comes.
  pair.deliver(sent[0]);
  ASSERT_TRUE(pair.drain(pair.b()));
  auto packets = take<RtpPacketReceived>(pair.b());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].packet.header.sequence_number, open(sent[0])->header.sequence_number);
  EXPECT_EQ(packets[0].packet.payload.span().size(), open(sent[0])->payload.size());
  // Two between polls: the second replaces the first.
  pair.deliver(sent[1]);
  pair.deliver(sent[2]);
  ASSERT_TRUE(pair.drain(pair.b()));
  packets = take<RtpPacketReceived>(pair.b());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].packet.header.sequence_number, open(sent[2])->header.sequence_number);
  EXPECT_TRUE(packets[0].packet.header.marker);
  EXPECT_EQ(pair.b().count<MediaFrame>(), 0u);
}

class LoggedEvents : public MediaEvents {
 protected:
  static RtcConfig logging() {
    RtcConfig config = testing::seeded_config(2);
    config.media.settings.raw_packet_log = true;
    return config;
  }
  LoggedEvents() : MediaEvents(testing::seeded_config(1), logging()) {}
};

TEST_F(LoggedEvents, LoggedPacketsAndApplicationFeedbackLeaveAsEvents) {
  (void)take<media::RawPacket>(pair.b());
  write_video(1, vp8_frame(true, 300, 1));
  run_for(milliseconds(60));
  auto logged = take<media::RawPacket>(pair.b());
  auto received = std::ranges::find_if(logged, [&](const media::RawPacket& p) {
    const auto* rtp = std::get_if<media::RawPacket::RtpRx>(&p.entry);
    return rtp && rtp->header.ssrc == a_video_stream().ssrc();
  });
  ASSERT_NE(received, logged.end());
  EXPECT_EQ(pair.b().count<MediaFrame>(), 1u);
  // Every entry leaves once: the log is empty afterwards.
  const auto* log = b().raw_packets();
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->empty());

  // Application feedback from A: the newest one waits in its slot.
  std::deque<media::Rtcp> queue{
      media::Rtcp{media::AppSpecificFeedback{Ssrc{7}, Ssrc{8}, SharedBytes(std::vector<uint8_t>{1, 2, 3, 4})}}};
  auto rtcp = media::write_rtcp_compound(queue, 1150, a().srtp_tx());
  ASSERT_TRUE(rtcp);
  pair.deliver(Transmit{TransportProtocol::udp, pair.a().address, pair.b().address, std::move(*rtcp)});
  ASSERT_TRUE(pair.drain(pair.b()));
  // The log reports the RTCP packet before the feedback slot is looked at.
  EXPECT_LT(pair.b().index_of<media::RawPacket>(), pair.b().index_of<media::AppSpecificFeedback>());
  auto feedback = take<media::AppSpecificFeedback>(pair.b());
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0].sender_ssrc, Ssrc{7});
  EXPECT_EQ(feedback[0].media_ssrc, Ssrc{8});
  EXPECT_EQ(feedback[0].payload.size(), 4u);
  EXPECT_TRUE(log->empty());
}

}  // namespace
}  // namespace telvo::rtc
