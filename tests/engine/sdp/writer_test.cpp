/*
 * Pins the exact text that the SDP model writes, byte for byte. Single attributes go through
 * write_line by way of the line_of helpers and are compared with tables of expected lines; the
 * later tests build up from the session part through single media sections to a whole document.
 * The values are built directly, without the parser, so a failure here points at the model or its
 * writer. Lines end in CRLF, and an attribute with nothing to say gives an empty string instead of
 * a bare line.
 */
#include <gtest/gtest.h>

#include "engine/sdp/model.h"

namespace telvo::sdp {
namespace {

using Kind = FormatParam::Kind;
using MA = MediaAttribute;
using SA = SessionAttribute;

// Component 1, udp and typ host are not set here, yet they appear in the expected line below.
Candidate host_candidate() {
  Candidate c;
  c.explicit_foundation = "1";
  // This is the usual ICE priority of a host candidate: type preference 126 * 2^24, plus local
  // preference 65535 * 2^8, plus 256 - 1 for component 1.
  c.explicit_priority = 2130706431;
  c.address = *SocketAddr::parse("192.168.1.2:50000");
  c.local = c.address;
  return c;
}
constexpr const char* kHostCandidateLine = "a=candidate:1 1 udp 2130706431 192.168.1.2 50000 typ host\r\n";

// write_line takes the string to write into, so the two overloads start from an empty one and let
// both tables compare a single line.
std::string line_of(const SA& attr) {
  std::string out;
  attr.write_line(out);
  return out;
}
std::string line_of(const MA& attr) {
  std::string out;
  attr.write_line(out);
  return out;
}

// The byte 0x01 shows that each byte takes two digits, and 0xAB and 0xFF that the digits are upper
// case.
const Fingerprint kFingerprint{"sha-256", {0xAB, 0x01, 0xFF}};

TEST(Writer, SessionAttributeLines) {
  // The forms with empty lists differ: a group without mids ends right after its name, while an
  // msid-semantic without streams and a fingerprint without bytes keep the space before the
  // missing part.
  struct Case {
    SA attr;
    const char* line;
  } cases[] = {
      {SA::Group{"BUNDLE", {Mid::from_text("0"), Mid::from_text("1")}}, "a=group:BUNDLE 0 1\r\n"},
      {SA::Group{"BUNDLE", {}}, "a=group:BUNDLE\r\n"},
      {SA::MsidSemantic{"WMS", {"s1", "s2"}}, "a=msid-semantic: WMS s1 s2\r\n"},
      {SA::MsidSemantic{"WMS", {}}, "a=msid-semantic: WMS \r\n"},
      {SA::ExtmapAllowMixed{}, "a=extmap-allow-mixed\r\n"},
      {SA::IceLite{}, "a=ice-lite\r\n"},
      {SA::IceUfrag{"uf"}, "a=ice-ufrag:uf\r\n"},
      {SA::IcePwd{"pw"}, "a=ice-pwd:pw\r\n"},
      {SA::IceOptions{"trickle"}, "a=ice-options:trickle\r\n"},
      {SA::Fingerprint{kFingerprint}, "a=fingerprint:sha-256 AB:01:FF\r\n"},
      {SA::Fingerprint{{"sha-1", {}}}, "a=fingerprint:sha-1 \r\n"},
      {SA::Setup{Setup::ActPass}, "a=setup:actpass\r\n"},
      {SA::Setup{Setup::Active}, "a=setup:active\r\n"},
      {SA::Setup{Setup::Passive}, "a=setup:passive\r\n"},
      {SA::Candidate{host_candidate()}, kHostCandidateLine},
      {SA::EndOfCandidates{}, "a=end-of-candidates\r\n"},
      {SA::Unrecognised{"foo:bar baz"}, "a=foo:bar baz\r\n"},
  };
  // The index of the variant tells which kind of attribute failed, since the table rows have no
  // names.
  for (const auto& c : cases) EXPECT_EQ(line_of(c.attr), c.line) << "kind " << c.attr.value.index();
}

TEST(Writer, MediaAttributeLines) {
  // A few rows hold less obvious rules. The mid audio-1 comes out as audio_1. A red parameter
  // repeats its payload type, 111/111, and an event range of 16 becomes 0-16. One H265 triple
  // expands into three parameters. In a rid the payload types come before the other restrictions.
  // A simulcast layer whose flag is false gets a ~ in front, and a simulcast whose own last flag
  // is true writes nothing. The largest message size is the highest 64-bit value, 2^64 - 1.
  struct Case {
    MA attr;
    const char* line;
  } cases[] = {
      {MA::Rtcp{"9 IN IP4 0.0.0.0"}, "a=rtcp:9 IN IP4 0.0.0.0\r\n"},
      {MA::IceUfrag{"uf"}, "a=ice-ufrag:uf\r\n"},
      {MA::IcePwd{"pw"}, "a=ice-pwd:pw\r\n"},
      {MA::IceOptions{"trickle"}, "a=ice-options:trickle\r\n"},
      {MA::Fingerprint{kFingerprint}, "a=fingerprint:sha-256 AB:01:FF\r\n"},
      {MA::Setup{Setup::Passive}, "a=setup:passive\r\n"},
      {MA::Mid{Mid::from_text("audio-1")}, "a=mid:audio_1\r\n"},
      {MA::SctpPort{5000}, "a=sctp-port:5000\r\n"},
      {MA::MaxMessageSize{18446744073709551615u}, "a=max-message-size:18446744073709551615\r\n"},
      {MA::SctpInit{"AQID"}, "a=sctp-init:AQID\r\n"},
      {MA::ExtMap{3, Extension(Extension::Kind::TransportWideCc)},
       "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"},
      {MA::ExtMap{14, Extension::from_uri("urn:example:custom")}, "a=extmap:14 urn:example:custom\r\n"},
      {MA::RecvOnly{}, "a=recvonly\r\n"},
      {MA::SendRecv{}, "a=sendrecv\r\n"},
      {MA::SendOnly{}, "a=sendonly\r\n"},
      {MA::Inactive{}, "a=inactive\r\n"},
      {MA::Msid{"stream", "track"}, "a=msid:stream track\r\n"},
      {MA::RtcpMux{}, "a=rtcp-mux\r\n"},
      {MA::RtcpMuxOnly{}, "a=rtcp-mux-only\r\n"},
      {MA::RtcpRsize{}, "a=rtcp-rsize\r\n"},
      {MA::Candidate{host_candidate()}, kHostCandidateLine},
      {MA::EndOfCandidates{}, "a=end-of-candidates\r\n"},
      {MA::RtpMap{Pt{111}, Codec::Opus, 48000, 2}, "a=rtpmap:111 opus/48000/2\r\n"},
      {MA::RtpMap{Pt{96}, Codec::Vp8, 90000, std::nullopt}, "a=rtpmap:96 VP8/90000\r\n"},
      {MA::RtpMap{Pt{0}, Codec::Unknown, 8000, std::nullopt}, "a=rtpmap:0 unknown/8000\r\n"},
      {MA::RtcpFb{Pt{127}, "nack pli"}, "a=rtcp-fb:127 nack pli\r\n"},
      {MA::Fmtp{Pt{111}, {FormatParam::of(Kind::MinPtime, 10), FormatParam::of(Kind::UseInbandFec, 1)}},
       "a=fmtp:111 minptime=10;useinbandfec=1\r\n"},
      {MA::Fmtp{Pt{98}, {FormatParam::h265({1, 0, 93}), FormatParam::of(Kind::SpropMaxDonDiff, 2)}},
       "a=fmtp:98 profile-id=1;tier-flag=0;level-id=93;sprop-max-don-diff=2\r\n"},
      {MA::Fmtp{Pt{63}, {FormatParam::of(Kind::RedPt, 111)}}, "a=fmtp:63 111/111\r\n"},
      {MA::Fmtp{Pt{126}, {FormatParam::of(Kind::EventRange, 16)}}, "a=fmtp:126 0-16\r\n"},
      // Parameters that write nothing are skipped: no empty slot, no trailing ';', no empty line.
      {MA::Fmtp{Pt{100},
                {FormatParam::of(Kind::MinPtime, 10), FormatParam::of(Kind::Unknown), FormatParam::of(Kind::UseDtx, 0),
                 FormatParam::of(Kind::AmrWbUnsupported)}},
       "a=fmtp:100 minptime=10;usedtx=0\r\n"},
      {MA::Fmtp{Pt{100}, {FormatParam::of(Kind::Unknown), FormatParam::of(Kind::OctetAlign, 1)}},
       "a=fmtp:100 octet-align=1\r\n"},
      {MA::Fmtp{Pt{100}, {FormatParam::of(Kind::Unknown), FormatParam::of(Kind::AmrWbUnsupported)}}, ""},
      {MA::Fmtp{Pt{100}, {}}, ""},
      {MA::Rid{"hi", {Pt{96}, Pt{97}}, {{"max-width", "1280"}}, "send"}, "a=rid:hi send pt=96,97;max-width=1280\r\n"},
      {MA::Rid{"lo", {}, {{"max-fps", "15"}, {"max-height", "360"}}, "recv"}, "a=rid:lo recv max-fps=15;max-height=360\r\n"},
      {MA::Rid{"hi", {Pt{96}}, {}, "send"}, "a=rid:hi send pt=96\r\n"},
      {MA::Rid{"m", {}, {}, "recv"}, "a=rid:m recv\r\n"},
      {MA::Simulcast{{{"h", true, {}}, {"m", false, {}}, {"l", true, {}}}, {{"r", true, {}}}, false},
       "a=simulcast:send h;~m;l recv r\r\n"},
      {MA::Simulcast{{}, {{"r", false, {}}}, false}, "a=simulcast:recv ~r\r\n"},
      {MA::Simulcast{{{"h", true, {}}}, {}, false}, "a=simulcast:send h\r\n"},
      {MA::Simulcast{{{"h", true, {}}}, {}, true}, ""},
      {MA::SsrcGroup{"FID", {Ssrc{1}, Ssrc{4294967295u}}}, "a=ssrc-group:FID 1 4294967295\r\n"},
      {MA::Ssrc{Ssrc{42}, "cname", "abc"}, "a=ssrc:42 cname:abc\r\n"},
      {MA::Ssrc{Ssrc{42}, "label", ""}, "a=ssrc:42 label:\r\n"},
      {MA::Unrecognised{"x-thing"}, "a=x-thing\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.attr), c.line) << "kind " << c.attr.value.index();
}

TEST(WriterDeathTest, SimulcastWithoutLayersStops) {
  // The last flag alone makes a simulcast with layers write nothing, but with both lists empty the
  // writer still stops the process. EXPECT_DEATH runs the statement in a child process and looks
  // for the message in its error output.
  EXPECT_DEATH(line_of(MA::Simulcast{{}, {}, true}), "Empty a=simulcast");
}

TEST(Writer, SessionPart) {
  SdpSession session;
  session.id = 1234567890123;
  std::string out;
  session.write_text(out);
  EXPECT_EQ(out, "v=0\r\no=velmo-0.26.0 1234567890123 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");

  // With a bandwidth set, the b= line must come between s= and t=, because SDP fixes the order of
  // its lines. The session attributes follow after t=.
  session.bandwidth = Bandwidth{"AS", "30"};
  session.attrs = {SA::IceLite{}};
  // Emptied so that the second comparison sees only what the second call writes.
  out.clear();
  session.write_text(out);
  EXPECT_EQ(out, "v=0\r\no=velmo-0.26.0 1234567890123 2 IN IP4 0.0.0.0\r\ns=-\r\nb=AS:30\r\nt=0 0\r\na=ice-lite\r\n");
}

TEST(Writer, MediaSectionShapes) {
  auto text = [](const MediaLine& line) {
    std::string out;
    line.write_text(out);
    return out;
  };
  // A media line left at its defaults is an enabled data channel section, which is why no type or
  // protocol is set here.
  MediaLine app;
  app.pts = {Pt{96}};  // never written for application lines
  app.attrs = {MA::Mid{Mid::from_text("0")}};
  EXPECT_EQ(text(app), "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:0\r\n");
  // A disabled section stays in the text with port 0, the SDP sign for a refused section, so the
  // positions of the other sections do not shift.
  app.disabled = true;
  app.attrs.clear();
  EXPECT_EQ(text(app), "m=application 0 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n");

  // Without payload types the m-line still needs a format to be valid SDP, so a 0 is written.
  MediaLine audio;
  audio.typ = MediaType::audio();
  audio.proto = Proto::Srtp;
  EXPECT_EQ(text(audio), "m=audio 9 UDP/TLS/RTP/SAVPF 0\r\nc=IN IP4 0.0.0.0\r\n");

  MediaLine video;
  video.typ = MediaType::video();
  video.proto = Proto::Srtp;
  video.pts = {Pt{96}, Pt{0}, Pt{127}};
  // The b= line of a section belongs after c= and before the attributes.
  video.bandwidth = Bandwidth{"TIAS", "256000"};
  video.attrs = {MA::Fmtp{Pt{96}, {}}, MA::SendOnly{}};  // the empty fmtp gives no line
  EXPECT_EQ(text(video), "m=video 9 UDP/TLS/RTP/SAVPF 96 0 127\r\nc=IN IP4 0.0.0.0\r\nb=TIAS:256000\r\na=sendonly\r\n");

  MediaLine other;
  // A type the model does not know keeps its own name in the m-line.
  other.typ = MediaType::unknown("text");
  other.proto = Proto::Srtp;
  other.pts = {Pt{98}};
  EXPECT_EQ(text(other), "m=text 9 UDP/TLS/RTP/SAVPF 98\r\nc=IN IP4 0.0.0.0\r\n");
}

TEST(Writer, DocumentIsSessionThenSectionsInOrder) {
  Sdp sdp;
  sdp.session.id = 7;
  // Both sections keep their defaults apart from the mid, so the mid alone shows that they are
  // written in list order.
  MediaLine a, b;
  a.attrs = {MA::Mid{Mid::from_text("a")}};
  b.attrs = {MA::Mid{Mid::from_text("b")}};
  sdp.media_lines = {a, b};
  EXPECT_EQ(sdp.to_text(),
            "v=0\r\no=velmo-0.26.0 7 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:a\r\n"
            "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:b\r\n");
}

}  // namespace
}  // namespace telvo::sdp
