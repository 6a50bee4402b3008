// Media m-lines in the session's offers, answers applied to media, and two
// sessions carrying audio and video as SRTP between them.
#include <gtest/gtest.h>

#include "tests/engine/session/rtc/rtc_pair.h"

namespace telvo::rtc {
namespace {

using sdp::Direction;
using sdp::MediaAttribute;
using sdp::MediaKind;
using testing::replace_all;

// Builds seeded sessions and checks the m-lines they offer, both as exact SDP text and as the
// pending changes behind that text. The answer tests hand the session a written answer and then
// read its media session: directions, payload types, extension ids, and send and receive streams.
// A pending offer links the two halves: it comes out of create_offer and is moved into
// accept_answer, so an answer needs a fresh offer before it. Failed lookups in the helpers record
// a test failure or return empty text instead of stopping the test.
constexpr const char* kCrLf = "\r\n";

// The seed fixes the session's random source, while the clock starts at the real monotonic time. A
// host candidate is added up front so that no test has to. Each test passes its own seed.
std::unique_ptr<Rtc> make_rtc(uint64_t seed) {
  auto rtc = std::make_unique<Rtc>(testing::seeded_config(seed), monotonic_now());
  (void)rtc->add_local_candidate(*Candidate::host(*SocketAddr::parse("10.0.0.1:1000"), TransportProtocol::udp));
  return rtc;
}

// The text of one m-section from its a=mid line up to the next m= line.
std::string section_after_mid(const std::string& text, const Mid& mid) {
  // The line ending is part of the search, so a mid that is merely the start of a longer one does
  // not match. An unknown mid gives empty text, which then fails the caller's comparison.
  const size_t at = text.find("a=mid:" + mid.text() + kCrLf);
  if (at == std::string::npos) return {};
  const size_t end = text.find("m=", at);
  // The last section has no following m= line, so it runs to the end of the text.
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Counts from zero over the AddMedia changes alone, in the order they are listed. The result
// refers into `pending`, so it must not be used once that offer has been moved or destroyed.
const sdp::Change::AddMedia& added(const sdp::PendingOffer& pending, size_t n) {
  size_t seen = 0;
  for (const auto& c : pending.changes.list()) {
    // The count moves on only when the change is an AddMedia, because && stops at a null `m`. For
    // n = 1 the first match compares 0 and raises `seen` to 1, and the second compares 1 and is
    // returned.
    if (const auto* m = std::get_if<sdp::Change::AddMedia>(&c.value); m && seen++ == n) return *m;
  }
  // ASSERT macros return without a value and cannot be used in a function that returns a
  // reference. The failure is recorded here, and a static empty entry gives the caller something
  // valid to refer to.
  ADD_FAILURE() << "no AddMedia " << n;
  static const sdp::Change::AddMedia kNone;
  return kNone;
}

// The texts of the lines no attribute form took.
std::vector<std::string> unrecognised(const sdp::Sdp& sdp) {
  // Session attributes come first, then those of each m-line in order, so the result can be
  // compared with an exact list.
  std::vector<std::string> out;
  for (const auto& a : sdp.session.attrs) {
    if (const auto* u = std::get_if<sdp::SessionAttribute::Unrecognised>(&a.value)) out.push_back(u->text);
  }
  for (const auto& line : sdp.media_lines) {
    for (const auto& a : line.attrs) {
      if (const auto* u = std::get_if<MediaAttribute::Unrecognised>(&a.value)) out.push_back(u->text);
    }
  }
  return out;
}

// The offer's text parses back to the same m-lines, every line taken by
// its own form (the grammar reads no a=extmap-allow-mixed form by design).
void expect_reads_back(const sdp::Offer& offer) {
  auto back = sdp::Sdp::parse(offer.sdp.to_text());
  // A failed ASSERT leaves this helper only; the calling test carries on after it.
  ASSERT_TRUE(back.has_value()) << back.error().display();
  // An exact list, not a search: the line must appear once in the whole text, and a second
  // unrecognised line anywhere fails the check.
  EXPECT_EQ(unrecognised(*back), std::vector<std::string>{"extmap-allow-mixed"});
  // The loops below index both sides with the same counter, so the sizes must agree before any
  // element is read.
  ASSERT_EQ(back->media_lines.size(), offer.sdp.media_lines.size());
  for (size_t i = 0; i < back->media_lines.size(); ++i) {
    const auto& got = back->media_lines[i].attrs;
    const auto& want = offer.sdp.media_lines[i].attrs;
    ASSERT_EQ(got.size(), want.size()) << i;
    for (size_t j = 0; j < got.size(); ++j) {
      // A candidate's text leaves out its base address.
      if (std::holds_alternative<MediaAttribute::Candidate>(want[j].value)) continue;
      // These texts serve the failure message alone; equality is judged on the parsed values.
      std::string got_text, want_text;
      got[j].write_line(got_text);
      want[j].write_line(want_text);
      EXPECT_TRUE(got[j] == want[j]) << got_text << " read back from " << want_text;
    }
  }
}

// Media lines follow the order of the add_media calls, with the data line last. That order is why
// AddMedia 0 is the audio, AddMedia 1 the video, and media_lines[2] the data channel's line.
TEST(RtcMediaOffer, AudioVideoAndDataInOneBundle) {
  auto rtc = make_rtc(5);
  const Mid audio = rtc->add_media(MediaKind::Audio, Direction::SendRecv);
  const Mid video = rtc->add_media(MediaKind::Video, Direction::SendOnly);
  (void)rtc->add_channel(ChannelConfig{"ctl", "", 0, Reliability{}, true});
  auto offer = rtc->create_offer();
  ASSERT_TRUE(offer);
  const std::string text = offer->sdp.to_text();

  // Both references point into `offer->pending`, so the offer must stay in place until the last
  // check.
  const auto& a = added(offer->pending, 0);
  const auto& v = added(offer->pending, 1);
  ASSERT_EQ(offer->sdp.media_lines.size(), 3u);
  const Mid dc = offer->sdp.media_lines[2].mid();
  EXPECT_NE(text.find("a=group:BUNDLE " + audio.text() + " " + video.text() + " " + dc.text() + kCrLf),
            std::string::npos);
  EXPECT_NE(text.find("a=msid-semantic: WMS " + a.msid->first + " " + v.msid->first + kCrLf), std::string::npos);
  EXPECT_NE(text.find("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"), std::string::npos);
  EXPECT_NE(text.find("m=video 9 UDP/TLS/RTP/SAVPF 96 97 127 121 125 107 108 109 124 120 123 119 35 36 114 115 102 "
                      "103 98 99 100 101 45 46\r\n"),
            std::string::npos);

  ASSERT_EQ(a.ssrcs.size(), 1u);
  const std::string ssrc = std::to_string(a.ssrcs[0].ssrc.value);
  const std::string msid = a.msid->first + " " + a.msid->second;
  // The whole audio section is compared, so adding, dropping or reordering an attribute breaks
  // this test. The msid, cname and SSRC are taken from the pending change because the session
  // generates them.
  EXPECT_EQ(section_after_mid(text, audio),
            "a=mid:" + audio.text() +
                "\r\n"
                "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level\r\n"
                "a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time\r\n"
                "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
                "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"
                "a=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
                "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n"
                "a=sendrecv\r\n"
                "a=msid:" +
                msid +
                "\r\n"
                "a=rtcp-mux\r\n"
                "a=rtpmap:111 opus/48000/2\r\n"
                "a=rtcp-fb:111 transport-cc\r\n"
                "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
                "a=ssrc:" +
                ssrc + " cname:" + a.cname + "\r\na=ssrc:" + ssrc + " msid:" + msid + kCrLf);

  const std::string video_section = section_after_mid(text, video);
  const std::string vp8 =
      "a=rtpmap:96 VP8/90000\r\n"
      "a=rtcp-fb:96 transport-cc\r\n"
      "a=rtcp-fb:96 goog-remb\r\n"
      "a=rtcp-fb:96 ccm fir\r\n"
      "a=rtcp-fb:96 nack\r\n"
      "a=rtcp-fb:96 nack pli\r\n"
      "a=rtpmap:97 rtx/90000\r\n"
      "a=fmtp:97 apt=96\r\n";
  // Matching two adjacent lines proves that the orientation extension is the last extmap and that
  // the direction follows it directly.
  EXPECT_NE(video_section.find("a=extmap:13 urn:3gpp:video-orientation\r\na=sendonly\r\n"), std::string::npos);
  EXPECT_EQ(video_section.find("ssrc-audio-level"), std::string::npos);
  EXPECT_NE(video_section.find(vp8), std::string::npos);
  EXPECT_NE(video_section.find("a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"),
            std::string::npos);
  EXPECT_NE(video_section.find("a=fmtp:102 profile-id=1;tier-flag=0;level-id=180\r\n"), std::string::npos);
  ASSERT_EQ(v.ssrcs.size(), 1u);
  ASSERT_TRUE(v.ssrcs[0].rtx);
  // The FID group names the primary SSRC first and its retransmission SSRC second.
  EXPECT_NE(video_section.find("a=ssrc-group:FID " + std::to_string(v.ssrcs[0].ssrc.value) + " " +
                               std::to_string(v.ssrcs[0].rtx->value) + kCrLf),
            std::string::npos);

  expect_reads_back(*offer);
}

TEST(RtcMediaOffer, VideoWithThreeSimulcastLayers) {
  auto rtc = make_rtc(6);
  MediaAttribute::Simulcast layers;
  // The second field decides how the layer is written in a=simulcast: `h` and `m` are plain, while
  // `l`, with false, becomes ~l.
  layers.send = {{"h", true, std::nullopt}, {"m", true, std::nullopt}, {"l", false, std::nullopt}};
  const Mid video = rtc->add_media(MediaKind::Video, Direction::SendRecv, layers);
  auto offer = rtc->create_offer();
  ASSERT_TRUE(offer);
  const std::string text = offer->sdp.to_text();
  const auto& v = added(offer->pending, 0);
  ASSERT_EQ(v.ssrcs.size(), 3u);
  ASSERT_EQ(v.rids.size(), 3u);
  std::string ssrc_lines;
  const std::string msid = v.msid->first + " " + v.msid->second;
  // Three layers with a primary and a retransmission SSRC each give six SSRCs, and so twelve
  // a=ssrc lines, in the order the layers were given.
  for (const auto& e : v.ssrcs) {
    for (Ssrc s : {e.ssrc, *e.rtx}) {
      ssrc_lines += "a=ssrc:" + std::to_string(s.value) + " cname:" + v.cname + kCrLf;
      ssrc_lines += "a=ssrc:" + std::to_string(s.value) + " msid:" + msid + kCrLf;
    }
  }
  // A separate loop, because the three group lines come after all the a=ssrc lines and are not
  // mixed in with them.
  for (const auto& e : v.ssrcs) {
    ssrc_lines += "a=ssrc-group:FID " + std::to_string(e.ssrc.value) + " " + std::to_string(e.rtx->value) + kCrLf;
  }
  const std::string tail = "a=rid:h send\r\na=rid:m send\r\na=rid:l send\r\na=simulcast:send h;m;~l\r\n" + ssrc_lines;
  const std::string section = section_after_mid(text, video);
  // Sizes are unsigned, so a section shorter than the tail would make the subtraction below wrap
  // round and substr throw.
  ASSERT_GE(section.size(), tail.size());
  EXPECT_EQ(section.substr(section.size() - tail.size()), tail);

  expect_reads_back(*offer);
}

// A session with a channel and no add_media call must offer a single application line.
TEST(RtcMediaOffer, DataOnlyOfferCarriesNoMediaLine) {
  auto rtc = make_rtc(7);
  (void)rtc->add_channel(ChannelConfig{"ctl", "", 0, Reliability{}, true});
  auto offer = rtc->create_offer();
  ASSERT_TRUE(offer);
  ASSERT_EQ(offer->sdp.media_lines.size(), 1u);
  EXPECT_EQ(offer->sdp.media_lines[0].typ, sdp::MediaType::application());
  const std::string text = offer->sdp.to_text();
  EXPECT_EQ(text.find("m=audio"), std::string::npos);
  EXPECT_EQ(text.find("m=video"), std::string::npos);
}

// --- Answers applied to media ---

struct AnswerShape {
  // The case table fills these fields by position, so a new field belongs at the end. In "mid
  // extension moved" the values after the two directions are true, true, 100, 9: twcc, video_rtx,
  // vp8_pt and mid_ext_id.
  const char* name;
  std::string audio_direction = "sendrecv";
  std::string video_direction = "sendrecv";
  bool twcc = true;
  bool video_rtx = true;
  // The retransmission type is written as this plus one, so 100 brings 101. The offer gives VP8
  // 96, which makes the default a case where the peer picks other numbers.
  uint8_t vp8_pt = 100;
  uint8_t mid_ext_id = 4;
  // A rejected video line keeps its place in the answer but has port 0, and its mid leaves the
  // BUNDLE group.
  bool video_rejected = false;
  bool h264 = true;
};

// Writes audio, video and data lines in the order of the offer, since answer lines are matched to
// offered ones by position. The mids are parameters so that a test can swap or replace them.
std::string answer_text(const AnswerShape& s, const Mid& audio, const Mid& video, const Mid& dc) {
  std::string t = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  t += "a=group:BUNDLE " + audio.text() + (s.video_rejected ? "" : " " + video.text()) + " " + dc.text() + kCrLf;
  // Every section repeats the same transport lines. With setup:passive on the answering side, the
  // session under test takes the active DTLS role.
  const std::string shared =
      "c=IN IP4 0.0.0.0\r\na=ice-ufrag:peerufrag\r\na=ice-pwd:peerpasswordpeerpassword\r\n"
      "a=fingerprint:sha-256 "
      "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
      "a=setup:passive\r\n";
  auto ext = [&](std::string& out) {
    out += "a=extmap:" + std::to_string(s.mid_ext_id) + " urn:ietf:params:rtp-hdrext:sdes:mid\r\n";
    if (s.twcc) out += "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n";
  };
  t += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" + shared + "a=mid:" + audio.text() + kCrLf;
  ext(t);
  t += "a=" + s.audio_direction + "\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n";
  if (s.twcc) t += "a=rtcp-fb:111 transport-cc\r\n";
  t += "a=fmtp:111 minptime=10;useinbandfec=1\r\na=ssrc:1111 cname:peer\r\n";

  const std::string vp8 = std::to_string(s.vp8_pt);
  const std::string rtx = std::to_string(s.vp8_pt + 1);
  // The default shape gives "100 101 102"; without rtx and H.264, and with VP8 at 96, it is just
  // "96".
  std::string pts = vp8 + (s.video_rtx ? " " + rtx : "") + (s.h264 ? " 102" : "");
  t += std::string("m=video ") + (s.video_rejected ? "0" : "9") + " UDP/TLS/RTP/SAVPF " + pts + kCrLf + shared +
       "a=mid:" + video.text() + kCrLf;
  ext(t);
  t += "a=" + s.video_direction + "\r\na=rtcp-mux\r\na=rtpmap:" + vp8 + " VP8/90000\r\na=rtcp-fb:" + vp8 + " nack\r\n";
  if (s.twcc) t += "a=rtcp-fb:" + vp8 + " transport-cc\r\n";
  if (s.video_rtx) t += "a=rtpmap:" + rtx + " rtx/90000\r\na=fmtp:" + rtx + " apt=" + vp8 + kCrLf;
  if (s.h264) {
    t += "a=rtpmap:102 H264/90000\r\n"
         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n";
  }
  // Written whatever the shape, so 2223 is still expected as the repair SSRC of 2222 in the case
  // that has no rtx payload type.
  t += "a=ssrc-group:FID 2222 2223\r\na=ssrc:2222 cname:peer\r\na=ssrc:2223 cname:peer\r\n";
  t += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" + shared + "a=mid:" + dc.text() +
       "\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
  return t;
}

// Keeps the session together with what is needed to answer its offer. `pending` is moved into
// accept_answer, so it serves for one answer.
struct Offered {
  std::unique_ptr<Rtc> rtc;
  Mid audio, video, dc;
  sdp::PendingOffer pending;
};

Offered offer_audio_video(uint64_t seed) {
  Offered o{make_rtc(seed), {}, {}, {}, {}};
  o.audio = o.rtc->add_media(MediaKind::Audio, Direction::SendRecv);
  o.video = o.rtc->add_media(MediaKind::Video, Direction::SendRecv);
  (void)o.rtc->add_channel(ChannelConfig{"ctl", "", 0, Reliability{}, true});
  auto offer = o.rtc->create_offer();
  // add_channel gives no mid here, so it is read from the offer, where the data line is third
  // after audio and video.
  o.dc = offer->sdp.media_lines[2].mid();
  o.pending = std::move(offer->pending);
  return o;
}

// The configured entry of `codec` (for H.264: of that profile-level-id and mode).
const sdp::PayloadParams& config_entry(const media::Session& s, sdp::Codec codec, uint32_t level_id = 0,
                                       uint8_t mode = 1) {
  for (const auto& p : s.codecs().params()) {
    if (p.codec != codec) continue;
    // H.264 has several entries that differ in profile and mode, so both must match. For other
    // codecs the first entry is taken and the last two arguments have no effect.
    if (codec == sdp::Codec::H264 && (p.format.profile_level_id != level_id || p.format.packetization_mode != mode)) {
      continue;
    }
    return p;
  }
  static const sdp::PayloadParams kNone;
  ADD_FAILURE() << "no entry";
  return kNone;
}

TEST(RtcMediaAnswer, AnswersApplied) {
  // Directions are given from this session's side, the mirror of the answer's text: the peer's
  // recvonly becomes SendOnly here, and its sendonly becomes RecvOnly.
  struct Want {
    Direction audio;
    Direction video;
    std::vector<uint8_t> video_pts;
    std::optional<uint8_t> vp8_rtx;
    bool twcc;
    uint8_t mid_ext_id;
    bool video_disabled;
    size_t tx_streams;
  };
  const std::vector<std::pair<AnswerShape, Want>> cases = {
      {{"peer's payload types"}, {Direction::SendRecv, Direction::SendRecv, {100, 102}, 101, true, 4, false, 2}},
      {{"vp8 only, no rtx", "sendrecv", "sendrecv", true, false, 96, 4, false, false},
       {Direction::SendRecv, Direction::SendRecv, {96}, std::nullopt, true, 4, false, 2}},
      {{"directions flip", "recvonly", "sendonly"},
       {Direction::SendOnly, Direction::RecvOnly, {100, 102}, 101, true, 4, false, 2}},
      {{"inactive audio", "inactive"}, {Direction::Inactive, Direction::SendRecv, {100, 102}, 101, true, 4, false, 2}},
      {{"no twcc", "sendrecv", "sendrecv", false}, {Direction::SendRecv, Direction::SendRecv, {100, 102}, 101, false, 4, false, 2}},
      {{"mid extension moved", "sendrecv", "sendrecv", true, true, 100, 9},
       {Direction::SendRecv, Direction::SendRecv, {100, 102}, 101, true, 9, false, 2}},
      {{"video rejected", "sendrecv", "sendrecv", true, true, 100, 4, true},
       {Direction::SendRecv, Direction::Inactive, {}, 101, true, 4, true, 2}},
  };
  for (const auto& [shape, want] : cases) {
    SCOPED_TRACE(shape.name);
    // A new session per case, as an accepted answer changes payload types and extension ids that
    // would otherwise leak into the next case.
    Offered o = offer_audio_video(11);
    auto answer = sdp::Sdp::parse(answer_text(shape, o.audio, o.video, o.dc));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    auto accepted = o.rtc->accept_answer(std::move(o.pending), std::move(*answer));
    ASSERT_TRUE(accepted.has_value()) << accepted.error().display();

    const auto& s = o.rtc->media_session();
    ASSERT_EQ(s.media().size(), 2u);
    const auto& audio = s.media()[0];
    const auto& video = s.media()[1];
    EXPECT_EQ(audio.mid(), o.audio);
    EXPECT_EQ(audio.kind(), MediaKind::Audio);
    EXPECT_EQ(audio.direction(), want.audio);
    EXPECT_EQ(audio.pts(), std::vector<Pt>{Pt{111}});
    EXPECT_EQ(video.direction(), want.video);
    EXPECT_EQ(video.disabled(), want.video_disabled);
    std::vector<Pt> video_pts;
    for (uint8_t pt : want.video_pts) video_pts.push_back(Pt{pt});
    EXPECT_EQ(video.pts(), video_pts);
    // A rejected line takes no payload types from the answer, so the codec checks, and the 101 in
    // that case's row, do not apply.
    if (!want.video_disabled) {
      EXPECT_EQ(config_entry(s, sdp::Codec::Vp8).pt, Pt{shape.vp8_pt});
      EXPECT_EQ(config_entry(s, sdp::Codec::Vp8).rtx_pt, want.vp8_rtx ? std::optional<Pt>(Pt{*want.vp8_rtx}) : std::nullopt);
      EXPECT_TRUE(config_entry(s, sdp::Codec::Vp8).locked);
      // The H.264 entry of that profile took the peer's 102, so H.265 moved off it.
      if (shape.h264) {
        EXPECT_EQ(config_entry(s, sdp::Codec::H264, 0x42e01f).pt, Pt{102});
        EXPECT_EQ(config_entry(s, sdp::Codec::H264, 0x42001f).pt, Pt{127});
        EXPECT_NE(config_entry(s, sdp::Codec::H265).pt, Pt{102});
      }
    }
    EXPECT_EQ(s.twcc_enabled(), want.twcc);
    EXPECT_EQ(s.extensions().id_of(sdp::Extension(sdp::Extension::Kind::Mid)), want.mid_ext_id);
    if (!want.video_disabled) {
      EXPECT_EQ(video.extensions().id_of(sdp::Extension(sdp::Extension::Kind::Mid)), want.mid_ext_id);
      EXPECT_EQ(video.extensions().contains(sdp::Extension(sdp::Extension::Kind::TransportWideCc)), want.twcc);
    }
    // Two in every case: send streams remain even when the audio is inactive or the video is
    // rejected.
    EXPECT_EQ(s.streams_tx().size(), want.tx_streams);
    for (const auto& [ssrc, stream] : s.streams_tx()) {
      // Only the video stream has a retransmission SSRC, and its resend cache is larger: 1000
      // packets against 50 for audio.
      EXPECT_EQ(stream.rtx().has_value(), stream.mid() == o.video) << ssrc.value;
      EXPECT_EQ(stream.resend_cache().max_packets(), stream.mid() == o.video ? 1000u : 50u);
    }
    const auto& rx = const_cast<media::Session&>(s).streams_rx().streams();
    // Receive streams are expected only where this session receives. The repair SSRC 2223 is held
    // inside the entry for 2222 and must not get one of its own.
    if (want.video == Direction::SendRecv || want.video == Direction::RecvOnly) {
      ASSERT_TRUE(rx.contains(Ssrc{2222}));
      EXPECT_EQ(rx.at(Ssrc{2222}).repair_ssrc(), Ssrc{2223});
      EXPECT_FALSE(rx.contains(Ssrc{2223}));
    }
    EXPECT_EQ(rx.contains(Ssrc{1111}), want.audio == Direction::SendRecv);
  }
}

TEST(RtcMediaAnswer, H264AnsweredInModeZeroTakesTheModeZeroEntry) {
  Offered o = offer_audio_video(12);
  AnswerShape shape{"mode 0"};
  std::string text = answer_text(shape, o.audio, o.video, o.dc);
  // The answer has a single H.264 format line, so this moves its 102 to the mode 0 entry of the
  // same profile. The mode 1 entry then keeps its offered 108.
  replace_all(text, "packetization-mode=1", "packetization-mode=0");
  auto answer = sdp::Sdp::parse(text);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(o.rtc->accept_answer(std::move(o.pending), std::move(*answer)).has_value());
  const auto& s = o.rtc->media_session();
  EXPECT_EQ(config_entry(s, sdp::Codec::H264, 0x42e01f, 0).pt, Pt{102});
  EXPECT_EQ(config_entry(s, sdp::Codec::H264, 0x42e01f, 1).pt, Pt{108});
  EXPECT_EQ(o.rtc->media_session().media()[1].pts(), (std::vector<Pt>{Pt{100}, Pt{102}}));
}

TEST(RtcMediaAnswer, RefusalTexts) {
  Offered o = offer_audio_video(13);
  AnswerShape shape{"first"};
  auto first = sdp::Sdp::parse(answer_text(shape, o.audio, o.video, o.dc));
  // The refusals below concern media that is already negotiated, so one good answer has to be
  // applied first.
  ASSERT_TRUE(o.rtc->accept_answer(std::move(o.pending), std::move(*first)).has_value());

  // Each answer uses up a pending offer, so every block asks for a new one. The offer is
  // dereferenced unchecked, so the direction set here must leave create_offer something to offer.
  auto reoffer = [&] {
    o.rtc->set_direction(o.audio, Direction::RecvOnly);
    return std::move(o.rtc->create_offer()->pending);
  };
  // The two media lines swapped, the BUNDLE group along with them.
  {
    auto pending = reoffer();
    // Passing the mids crosswise puts the video mid on the first line, and the replacements then
    // swap the kinds so that kind and mid agree again. Only the order differs from the offer. The
    // detour through m=tmp keeps the second replacement from merging both kinds into one.
    std::string text = answer_text(shape, o.video, o.audio, o.dc);
    replace_all(text, "m=audio", "m=tmp");
    replace_all(text, "m=video", "m=audio");
    replace_all(text, "m=tmp", "m=video");
    auto answer = sdp::Sdp::parse(text);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    auto refused = o.rtc->accept_answer(std::move(pending), std::move(*answer));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "remote sdp: Changed order for m-line with mid: " + o.video.text());
  }
  // A new mid where the audio line was.
  {
    auto pending = reoffer();
    auto answer = sdp::Sdp::parse(answer_text(shape, Mid::from_text("zz"), o.video, o.dc));
    ASSERT_TRUE(answer.has_value());
    auto refused = o.rtc->accept_answer(std::move(pending), std::move(*answer));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "remote sdp: Answer recycles stopped m-line (not permitted per RFC 8829 §5.2.2): zz");
  }
  // A later answer with other payload types leaves the media's list alone.
  {
    auto pending = reoffer();
    // VP8 moves from 100 to 96 and the peer only sends. The media keeps its list of 100 and 102
    // but does take the new direction, RecvOnly, and reports the change.
    AnswerShape later{"later", "sendrecv", "sendonly", true, true, 96};
    auto answer = sdp::Sdp::parse(answer_text(later, o.audio, o.video, o.dc));
    ASSERT_TRUE(o.rtc->accept_answer(std::move(pending), std::move(*answer)).has_value());
    const auto& video = o.rtc->media_session().media()[1];
    EXPECT_EQ(video.pts(), (std::vector<Pt>{Pt{100}, Pt{102}}));
    EXPECT_EQ(video.direction(), Direction::RecvOnly);
    EXPECT_TRUE(video.direction_changed());
  }
}

}  // namespace
}  // namespace telvo::rtc

namespace telvo::rtc {
namespace {

// A line built without any direction attribute (the grammar refuses one
// from text, but the media session takes lines from anywhere): the SDP
// default sendrecv, never inactive.
TEST(RtcMediaAnswer, LineWithoutDirectionIsSendRecv) {
  auto rtc = make_rtc(14);
  auto& session = rtc->media_session();
  sdp::MediaLine line;
  line.typ = sdp::MediaType::video();
  line.proto = sdp::Proto::Srtp;
  line.pts = {Pt{96}};
  line.attrs.emplace_back(MediaAttribute::Mid{Mid::from_text("v")});
  line.attrs.emplace_back(MediaAttribute::RtpMap{Pt{96}, sdp::Codec::Vp8, 90000, std::nullopt});
  line.attrs.emplace_back(MediaAttribute::Ssrc{Ssrc{77}, "cname", "peer"});
  // Goes straight to the media session, with no offer or SDP text involved, since that is the only
  // way a line without a direction gets here.
  session.add_media_from_answer(0, line, {});
  ASSERT_EQ(session.media().size(), 1u);
  EXPECT_EQ(session.media()[0].direction(), Direction::SendRecv);
  EXPECT_TRUE(session.streams_rx().streams().contains(Ssrc{77}));
  // The receive stream for 77 is there as soon as the line is added; the send stream is checked
  // after this call.
  session.ensure_streams();
  EXPECT_EQ(session.streams_tx().size(), 1u);
  // The same again on the now known media keeps it sending and receiving.
  const std::vector<sdp::MediaLine> lines{line};
  // Takes the update path for a media that already exists. The default must be applied here too:
  // SendRecv to SendRecv is no change, so direction_changed stays false.
  ASSERT_TRUE(session.update_media_from_answer(lines, {}).has_value());
  EXPECT_EQ(session.media()[0].direction(), Direction::SendRecv);
  EXPECT_FALSE(session.media()[0].direction_changed());
}

}  // namespace
}  // namespace telvo::rtc
