// m-sections through Sdp::parse: the m= line's fields, the c= and b= lines,
// where a section ends, and the consistency rules with their messages.
#include <gtest/gtest.h>

#include <string>

#include "engine/sdp/model.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;

// 43 bytes: the section's 'm' is at 0x2b.
const std::string kHead = "v=0\r\no=- 123 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";

std::expected<Sdp, SdpError> parse_sections(const std::string& sections) { return Sdp::parse(kHead + sections); }

TEST(MediaLine, FieldsOfTheMLine) {
  struct Case {
    std::string line;
    MediaType typ;
    Proto proto;
    std::vector<uint8_t> pts;
    bool disabled;
    std::string rest = "a=mid:0\r\na=sendrecv\r\n";
  };
  const Case cases[] = {
      {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel", MediaType::application(), Proto::Sctp, {}, false},
      {"m=application 9 DTLS/SCTP webrtc-datachannel", MediaType::application(), Proto::Sctp, {}, false},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 0", MediaType::audio(), Proto::Srtp, {0}, true},
      {"m=audio 00 UDP/TLS/RTP/SAVPF 0", MediaType::audio(), Proto::Srtp, {0}, false},
      {"m=audio 0/2 UDP/TLS/RTP/SAVPF 8", MediaType::audio(), Proto::Srtp, {8}, false},
      {"m=video 9/2 UDP/TLS/RTP/SAVPF 9 13", MediaType::video(), Proto::Srtp, {9, 13}, false},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 96 97x", MediaType::audio(), Proto::Srtp, {}, true},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 96 ", MediaType::audio(), Proto::Srtp, {}, true},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 96  97", MediaType::audio(), Proto::Srtp, {}, true},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 256", MediaType::audio(), Proto::Srtp, {}, true},
      {"m=audio 0 UDP/TLS/RTP/SAVPF ", MediaType::audio(), Proto::Srtp, {}, true},
      {"m=audio 0 UDP/TLS/RTP/SAVPF +0 00", MediaType::audio(), Proto::Srtp, {0, 0}, true},
      {"m=text 9 UDP/DTLS/SCTP x", MediaType::unknown("text"), Proto::Sctp, {}, false},
      {"m=AUDIO 9 UDP/DTLS/SCTP x", MediaType::unknown("AUDIO"), Proto::Sctp, {}, false},
  };
  for (const auto& c : cases) {
    const auto sdp = parse_sections(c.line + "\r\n" + c.rest);
    ASSERT_TRUE(sdp) << c.line << "\n" << sdp.error().text;
    ASSERT_EQ(sdp->media_lines.size(), 1u) << c.line;
    const MediaLine& line = sdp->media_lines[0];
    EXPECT_EQ(line.typ, c.typ) << c.line;
    EXPECT_EQ(line.proto, c.proto) << c.line;
    std::vector<uint8_t> pts;
    for (const auto pt : line.pts) pts.push_back(pt.value);
    EXPECT_EQ(pts, c.pts) << c.line;
    EXPECT_EQ(line.disabled, c.disabled) << c.line;
  }
}

// A malformed m= line is no section: the list ends before it, and the text
// is refused there rather than read as holding only the sections before it.
TEST(MediaLine, MalformedMLinesEndTheListAndRefuseTheText) {
  const std::string good = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n";  // 59 bytes
  const std::string rest = "\nUnexpected `m`\nExpected `m` or end of input\nsdp line\n";
  for (const std::string bad : {"m=audiox 9 UDP/TLS/RTP/SAVPF 0", "m=audio  9 UDP/TLS/RTP/SAVPF 0",
                                "m=audio 9 RTP/AVP 0", "m=audio 9 UDP/TLS/RTP/SAVPF", "m=audio 9 UDP/TLS/RTP/SAVPF  0",
                                "m=application", "mx=audio 9 UDP/TLS/RTP/SAVPF 0", "m=audio 9\tUDP/TLS/RTP/SAVPF 0"}) {
    EXPECT_EQ(parse_sections(bad + "\r\na=mid:0\r\na=sendrecv\r\n").error().text,
              "Parse error at offset(0x2b)" + rest)
        << bad;
    EXPECT_EQ(parse_sections(good + bad + "\r\n" + good).error().text, "Parse error at offset(0x66)" + rest) << bad;
  }
}

TEST(MediaLine, ConnectionAndBandwidthLines) {
  const std::string m = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  const auto with_both = parse_sections(m + "c=IN IP4 0.0.0.0\r\nb=AS:128\r\na=mid:0\r\n");
  ASSERT_TRUE(with_both);
  EXPECT_EQ(with_both->media_lines[0].bandwidth, (Bandwidth{"AS", "128"}));
  // An empty value, or no colon at all, is no b= line: the line ends the
  // section before its a=mid. Without a colon the type stops at the line
  // end instead of running on to the colon of a=mid:0.
  for (const std::string bad : {"b=AS:\r\n", "b=AS\r\n", "c=\r\n"}) {
    EXPECT_EQ(parse_sections(m + bad + "a=mid:0\r\n").error().text,
              "Parse error at offset(0x2b)\nMedia is missing a=mid: application UDP/DTLS/SCTP\n")
        << bad;
  }
  // Lines that end the attributes: the section is checked with what came
  // before them; the text is then refused at such a line (0x2b + 50 + 8 + 9).
  for (const std::string stop : {"c=IN IP4 0.0.0.0", "b=AS:1", "i=x", ""}) {
    const auto sdp = parse_sections(m + "b=AS:1\r\na=mid:0\r\n" + stop + "\r\na=sctp-port:1\r\n" + m + "a=mid:1\r\n");
    const std::string found = stop.empty() ? "\r" : stop.substr(0, 1);
    EXPECT_EQ(sdp.error().text,
              "Parse error at offset(0x6e)\nUnexpected `" + found + "`\nExpected `m` or end of input\nsdp line\n")
        << stop;
  }
  // The same lines at the end of the text, with nothing after them but line
  // ends, are still refused: only blanks may follow the last line read.
  EXPECT_FALSE(parse_sections(m + "a=mid:0\r\ni=x\r\n"));
}

TEST(MediaLineCheck, RulesAndMessages) {
  const std::string audio = "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\n";
  struct Case {
    std::string section;
    std::string message;  // "" when the section passes
  };
  const Case cases[] = {
      {"m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=sendrecv\r\n", "Media is missing a=mid: audio UDP/TLS/RTP/SAVPF"},
      {"m=application 9 DTLS/SCTP x\r\n", "Media is missing a=mid: application UDP/DTLS/SCTP"},
      {"m=application 0 DTLS/SCTP x\r\n", "Media is missing a=mid: application UDP/DTLS/SCTP"},
      {"m=text 9 UDP/DTLS/SCTP x\r\na=mid:0\r\na=mid:1\r\n", "Media has more than one a=mid: text UDP/DTLS/SCTP"},
      {"m=application 9 DTLS/SCTP x\r\na=mid:d-1\r\na=setup:active\r\na=setup:active\r\n",
       "Expected 0 or 1 a=setup: line for mid: d_1"},
      // The rules run in order: only the missing mid is reported.
      {"m=application 9 DTLS/SCTP x\r\na=setup:active\r\na=setup:active\r\n",
       "Media is missing a=mid: application UDP/DTLS/SCTP"},
      {"m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=mid:a\r\n",
       "Expected exactly one of a=sendrecv, a=sendonly, a=recvonly, a=inactive for mid: a"},
      {"m=audio 9 UDP/TLS/RTP/SAVPF 0\r\na=mid:a\r\na=sendrecv\r\na=recvonly\r\n",
       "Expected exactly one of a=sendrecv, a=sendonly, a=recvonly, a=inactive for mid: a"},
      {"m=application 9 DTLS/SCTP x\r\na=mid:a\r\na=sendrecv\r\na=recvonly\r\n", ""},
      {"m=audio 9 UDP/TLS/RTP/SAVPF 96 97x\r\na=mid:a\r\na=inactive\r\n", "Expected at least one PT for mid: a"},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 96 97x\r\na=mid:a\r\na=inactive\r\n", ""},
      {"m=audio 0 UDP/TLS/RTP/SAVPF 0 8 9 13\r\na=mid:a\r\na=inactive\r\n", ""},
      {audio + "a=mid:a\r\na=sendonly\r\n", "Missing a=rtp_map:96 for mid: a"},
      {"m=application 9 DTLS/SCTP 100\r\na=mid:a\r\n", "Missing a=rtp_map:100 for mid: a"},
  };
  for (const auto& c : cases) {
    const auto sdp = parse_sections(c.section);
    if (c.message.empty()) {
      EXPECT_TRUE(sdp) << c.section << sdp.error().text;
    } else {
      ASSERT_FALSE(sdp) << c.section;
      EXPECT_EQ(sdp.error().text, "Parse error at offset(0x2b)\n" + c.message + "\n") << c.section;
    }
  }
}

// The rtpmap and apt rules on built lines (read from text in the
// audio/video tests).
TEST(MediaLineCheck, RtpMapAndAptRulesOnTheModel) {
  MediaLine line;
  line.typ = MediaType::video();
  line.proto = Proto::Srtp;
  line.pts = {Pt{96}, Pt{97}};
  const MA rtpmap96 = MA::RtpMap{Pt{96}, Codec::Vp8, 90000, std::nullopt};
  const MA rtpmap97 = MA::RtpMap{Pt{97}, Codec::Rtx, 90000, std::nullopt};
  auto fmtp97 = [](uint32_t apt) {
    return MA::Fmtp{Pt{97}, {FormatParam::of(FormatParam::Kind::Apt, apt)}};
  };
  line.attrs = {MA::Mid{Mid::from_text("v")}, MA::SendRecv{}, rtpmap96, rtpmap96, rtpmap97};
  EXPECT_EQ(line.check(), "More than one a=rtp_map:96 for mid: v");
  line.attrs = {MA::Mid{Mid::from_text("v")}, MA::SendRecv{}, rtpmap96, rtpmap97, fmtp97(96), fmtp97(96)};
  EXPECT_EQ(line.check(), std::nullopt);
  line.attrs.push_back(fmtp97(98));
  EXPECT_EQ(line.check(), "PT 97 has conflicting apt values 96 and 98 for mid: v");
}

}  // namespace
}  // namespace telvo::sdp
