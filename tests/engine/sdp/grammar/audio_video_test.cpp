// Audio/video descriptions through Sdp::parse: a browser's offer reads with
// every media line in its typed form, writes back as the same model, and the
// m-section rules that read rtpmap and fmtp lines hold on parsed text.
#include <gtest/gtest.h>

#include <string>

#include "engine/sdp/model.h"
#include "tests/engine/sdp/grammar/browser_av_offer.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;
using SA = SessionAttribute;
using K = FormatParam::Kind;

// Searches by whole-value equality, so a match means each compared part of the attribute agrees,
// not just its type. Position and repetition are ignored: a caller learns that the line is
// present, not where it stands or how often.
bool holds(const MediaLine& line, const MA& attr) {
  for (const auto& a : line.attrs) {
    if (a == attr) return true;
  }
  return false;
}

TEST(BrowserAudioVideoOffer, EveryMediaLineIsTyped) {
  const auto sdp = Sdp::parse(kBrowserAudioVideoOffer);
  ASSERT_TRUE(sdp) << sdp.error().display();
  // An ASSERT, because the code below indexes sections 0, 1 and 2; a shorter list has to end the
  // test here.
  ASSERT_EQ(sdp->media_lines.size(), 3u);
  for (const auto& line : sdp->media_lines) {
    for (const auto& attr : line.attrs) {
      std::string text;
      // The attribute is written back to text so that a failure names the SDP line that stayed
      // unrecognised, not just a variant index. Each attribute gets a fresh string.
      attr.write_line(text);
      EXPECT_FALSE(std::holds_alternative<MA::Unrecognised>(attr.value)) << text;
    }
  }
  // Only the session lines without a reading form stay text.
  EXPECT_EQ(sdp->session.attrs[1], SA(SA::Unrecognised{"extmap-allow-mixed"}));

  const MediaLine& audio = sdp->media_lines[0];
  EXPECT_EQ(audio.typ, MediaType::audio());
  EXPECT_EQ(audio.pts.size(), 8u);
  // A sample, not the full section: it covers payload types 111, 63, 9 and 126 out of the eight.
  // Where 111 and 63 carry 2 as the channel count, 9 and 126 expect nullopt, so an omitted count
  // stays absent instead of becoming 1. The SSRC 3735928559 lies above 2147483647 and so needs an
  // unsigned 32-bit value.
  for (const MA& attr : {
           MA(MA::RtpMap{Pt{111}, Codec::Opus, 48000, 2}),
           MA(MA::RtcpFb{Pt{111}, "transport-cc"}),
           MA(MA::Fmtp{Pt{111}, {FormatParam::of(K::MinPtime, 10), FormatParam::of(K::UseInbandFec, 1)}}),
           MA(MA::RtpMap{Pt{63}, Codec::Red, 48000, 2}),
           MA(MA::Fmtp{Pt{63}, {FormatParam::of(K::RedPt, 111)}}),
           MA(MA::RtpMap{Pt{9}, Codec::G722, 8000, std::nullopt}),
           MA(MA::RtpMap{Pt{126}, Codec::TelephoneEvent, 8000, std::nullopt}),
           MA(MA::Fmtp{Pt{126}, {FormatParam::of(K::EventRange, 15)}}),
           MA(MA::ExtMap{1, Extension(Extension::Kind::SsrcAudioLevel)}),
           MA(MA::Ssrc{Ssrc{3735928559u}, "cname", "Jq8sV2mL0aT4yXcE"}),
       }) {
    std::string text;
    attr.write_line(text);
    EXPECT_TRUE(holds(audio, attr)) << text;
  }

  const MediaLine& video = sdp->media_lines[1];
  // The profile-level-id is compared as the number 0x42001f, so its text has to be read as
  // hexadecimal, while apt=102 is read as decimal. Feedback such as "ccm fir" stays one string
  // with its space.
  for (const MA& attr : {
           MA(MA::ExtMap{14, Extension(Extension::Kind::Toffset)}),
           MA(MA::ExtMap{8, Extension(Extension::Kind::ColorSpace)}),
           MA(MA::RtcpFb{Pt{96}, "ccm fir"}),
           MA(MA::RtpMap{Pt{45}, Codec::Av1, 90000, std::nullopt}),
           MA(MA::Fmtp{Pt{45}, {FormatParam::of(K::LevelIdx, 5), FormatParam::of(K::Profile, 0),
                                FormatParam::of(K::Tier, 0)}}),
           MA(MA::Fmtp{Pt{98}, {FormatParam::of(K::ProfileId, 0)}}),
           MA(MA::Fmtp{Pt{102}, {FormatParam::of(K::LevelAsymmetryAllowed, 1), FormatParam::of(K::PacketizationMode, 1),
                                 FormatParam::of(K::ProfileLevelId, 0x42001f)}}),
           MA(MA::Fmtp{Pt{103}, {FormatParam::of(K::Apt, 102)}}),
           MA(MA::SsrcGroup{"FID", {Ssrc{2882400001u}, Ssrc{2882400002u}}}),
       }) {
    std::string text;
    attr.write_line(text);
    EXPECT_TRUE(holds(video, attr)) << text;
  }

  // The simulcast section, line by line.
  const MediaLine& layers = sdp->media_lines[2];
  // Ten is the length of expected_tail, and the two have to change together. The section must hold
  // at least ten attributes for end() - 10 to be a valid start.
  const auto& tail = std::vector<MA>(layers.attrs.end() - 10, layers.attrs.end());
  const std::vector<MA> expected_tail = {
      MA::RtcpRsize{},
      MA::RtpMap{Pt{96}, Codec::Vp8, 90000, std::nullopt},
      MA::RtcpFb{Pt{96}, "transport-cc"},
      MA::RtcpFb{Pt{96}, "nack pli"},
      MA::RtpMap{Pt{97}, Codec::Rtx, 90000, std::nullopt},
      MA::Fmtp{Pt{97}, {FormatParam::of(K::Apt, 96)}},
      MA::Rid{"q", {}, {}, "send"},
      MA::Rid{"h", {}, {}, "send"},
      MA::Rid{"f", {Pt{96}}, {{"max-width", "1280"}, {"max-height", "720"}}, "send"},
      MA::Simulcast{{{"q", true, std::nullopt}, {"h", true, std::nullopt}, {"f", false, std::nullopt}}, {}, false},
  };
  // Comparing vectors checks order and count as well as content, which holds() does not. An extra
  // attribute at the end of the section would shift the tail and fail here.
  EXPECT_EQ(tail, expected_tail);
  // A URI outside the table is kept as it stood.
  EXPECT_TRUE(holds(layers, MA::ExtMap{9, Extension::from_uri(
                                              "http://www.webrtc.org/experiments/rtp-hdrext/video-layers-allocation00")}));
}

TEST(BrowserAudioVideoOffer, WrittenThenParsedGivesTheSameModel) {
  const auto sdp = Sdp::parse(kBrowserAudioVideoOffer);
  ASSERT_TRUE(sdp) << sdp.error().display();
  const std::string written = sdp->to_text();
  const auto again = Sdp::parse(written);
  ASSERT_TRUE(again) << again.error().display();
  // The written text is not compared with the offer itself, so the writer may spell a line
  // differently as long as it reads back as an equal model.
  EXPECT_EQ(*again, *sdp);
  // A second write has to repeat the first byte for byte, so the written form is stable after one
  // round.
  EXPECT_EQ(again->to_text(), written);
}

// An answer with dynamic payload types is accepted now that rtpmap lines are
// read; a malformed rtpmap line is kept as text, so its payload type has no
// mapping and the section is refused.
TEST(AudioVideoAnswer, RtpMapAndAptRulesOnParsedText) {
  // The head ends inside the video section, so the lines of each case become attributes of that
  // section. It offers payload types 96 and 97 and names the section v, which is why the messages
  // end in "for mid: v".
  const std::string head =
      "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 96 97\r\nc=IN IP4 0.0.0.0\r\na=mid:v\r\na=recvonly\r\n";
  // A clock rate of 0 makes the second case's rtpmap line malformed, which leaves 96 without a
  // mapping. In the third, 097 is read as 97, so the two lines count as a duplicate. The last
  // gives 97 two different apt values, 96 and then 98, and the message lists them in that order.
  const struct {
    std::string lines;
    std::string message;  // empty: accepted
  } cases[] = {
      {"a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\n", ""},
      {"a=rtpmap:96 VP8/0\r\na=rtpmap:97 rtx/90000\r\n", "Missing a=rtp_map:96 for mid: v"},
      {"a=rtpmap:96 VP8/90000\r\na=rtpmap:097 rtx/90000\r\na=rtpmap:97 rtx/90000\r\n",
       "More than one a=rtp_map:97 for mid: v"},
      {"a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=96\r\na=fmtp:97 apt=98\r\n",
       "PT 97 has conflicting apt values 96 and 98 for mid: v"},
  };
  for (const auto& c : cases) {
    const auto sdp = Sdp::parse(head + c.lines);
    // Acceptance needs its own branch: searching for an empty message would succeed in any error
    // text.
    if (c.message.empty()) {
      EXPECT_TRUE(sdp) << c.lines << sdp.error().display();
    } else {
      ASSERT_FALSE(sdp) << c.lines;
      // Only the message is looked for, so the cases don't depend on the offset at which the
      // section is reported.
      EXPECT_NE(sdp.error().text.find(c.message), std::string::npos) << sdp.error().text;
    }
  }
}

}  // namespace
}  // namespace telvo::sdp
