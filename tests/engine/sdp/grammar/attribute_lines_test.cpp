// The session and media attribute line choices, one line at a time, in both
// passes: every line either takes one kind with its value or, malformed,
// stays as Unrecognised text; only lines that are no attribute line fail.
#include <gtest/gtest.h>

#include <string>

#include "engine/sdp/grammar/media_attributes.h"
#include "engine/sdp/grammar/session_attributes.h"
#include "tests/engine/sdp/grammar/media_line_cases.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;
using SA = SessionAttribute;
using testing::expect_media_lines;
using testing::in_both_passes;
using testing::run;

// Builds the value a malformed session line is kept as: its text without the leading "a=". The
// line must have at least two characters, or substr throws.
SA session_unknown(std::string_view line) { return SA::Unrecognised{std::string(line.substr(2))}; }

// The bytes of AB:CD:EF, shared by the fingerprint rows at media and session level.
const std::vector<uint8_t> kAbCdEf = {0xAB, 0xCD, 0xEF};

// A row with nullopt expects the line to stay as text. The hash name runs to the first space and
// keeps its case and even a tab, while the digest takes hex pairs in either case, joined by single
// colons. A mid is normalised: characters such as '-' and space become '_', and only the first 16
// characters count. So "audio-1" and "audio_1" are the same id, as are two long ids that differ
// only after the 16th character. Setup roles match whole and in lower case.
TEST(MediaAttributeLine, FingerprintSetupAndMid) {
  expect_media_lines({
      {"a=fingerprint:sha-256 AB:CD:EF", MA::Fingerprint{{"sha-256", kAbCdEf}}},
      {"a=fingerprint:sha-256 ab:cD:Ef", MA::Fingerprint{{"sha-256", kAbCdEf}}},
      {"a=fingerprint:SHA-256 AB", MA::Fingerprint{{"SHA-256", {0xAB}}}},
      {"a=fingerprint:sha-1 00", MA::Fingerprint{{"sha-1", {0}}}},
      {"a=fingerprint:sha\t256 00", MA::Fingerprint{{"sha\t256", {0}}}},
      {"a=fingerprint:sha-256 ABC", std::nullopt},
      {"a=fingerprint:sha-256  AB", std::nullopt},
      {"a=fingerprint:sha-256 AB:", std::nullopt},
      {"a=fingerprint:sha-256 A:B", std::nullopt},
      {"a=fingerprint:sha-256 AB ", std::nullopt},
      {"a=fingerprint:sha-256", std::nullopt},
      {"a=setup:actpass", MA::Setup{Setup::ActPass}},
      {"a=setup:active", MA::Setup{Setup::Active}},
      {"a=setup:passive", MA::Setup{Setup::Passive}},
      {"a=setup:Active", std::nullopt},
      {"a=setup:activ", std::nullopt},
      {"a=setup:activex", std::nullopt},
      {"a=setup:holdconn", std::nullopt},
      {"a=mid:0", MA::Mid{Mid::from_text("0")}},
      {"a=mid:audio-1", MA::Mid{Mid::from_text("audio_1")}},
      {"a=mid: 0", MA::Mid{Mid::from_text("_0")}},
      {"a=mid:abcdefghijklmnopqrst", MA::Mid{Mid::from_text("abcdefghijklmnop")}},
      {"a=mid:", std::nullopt},
  });
}

// The number must fill the rest of the line, so a space, tab or colon on either side turns the
// line into text. A plus sign and leading zeros are accepted. The port has 16 bits, so 65535 is
// read and 65536 is not; the message size has 64 bits and ends at 18446744073709551615. Zero is
// read as a plain value for both. The value of sctp-init is not interpreted: it keeps its spaces
// and needs only one character.
TEST(MediaAttributeLine, SctpLines) {
  expect_media_lines({
      {"a=sctp-port:5000", MA::SctpPort{5000}},
      {"a=sctp-port:+5000", MA::SctpPort{5000}},
      {"a=sctp-port:005000", MA::SctpPort{5000}},
      {"a=sctp-port:0", MA::SctpPort{0}},
      {"a=sctp-port:65535", MA::SctpPort{65535}},
      {"a=sctp-port:65536", std::nullopt},
      {"a=sctp-port:-1", std::nullopt},
      {"a=sctp-port:+", std::nullopt},
      {"a=sctp-port:abc", std::nullopt},
      {"a=sctp-port:5000:", std::nullopt},
      {"a=sctp-port:5000\t", std::nullopt},
      {"a=sctp-port:", std::nullopt},
      {"a=sctp-port: 5000", std::nullopt},
      {"a=sctp-port:5000 ", std::nullopt},
      {"a=SCTP-PORT:5000", std::nullopt},
      {"a=sctp-port 5000", std::nullopt},
      {"a=max-message-size:262144", MA::MaxMessageSize{262144}},
      {"a=max-message-size:18446744073709551615", MA::MaxMessageSize{18446744073709551615u}},
      {"a=max-message-size:18446744073709551616", std::nullopt},
      {"a=max-message-size:0", MA::MaxMessageSize{0}},
      {"a=sctp-init: ab  cd", MA::SctpInit{" ab  cd"}},
      {"a=sctp-init:", std::nullopt},
  });
}

// The direction keywords have no value, so a trailing space or colon is enough to make the line
// text. An msid is split at its first space, and the second part keeps whatever follows: "s  t"
// gives "s" and " t". A tab does not separate, so it stays inside the first part, and both parts
// must be non-empty.
TEST(MediaAttributeLine, DirectionMsidRtcpAndEndOfCandidates) {
  expect_media_lines({
      {"a=recvonly", MA::RecvOnly{}},
      {"a=sendrecv", MA::SendRecv{}},
      {"a=sendonly", MA::SendOnly{}},
      {"a=inactive", MA::Inactive{}},
      {"a=sendonly ", std::nullopt},
      {"a=inactive:", std::nullopt},
      {"a=SENDRECV", std::nullopt},
      {"a=msid:s t", MA::Msid{"s", "t"}},
      {"a=msid:s t u", MA::Msid{"s", "t u"}},
      {"a=msid:s  t", MA::Msid{"s", " t"}},
      {"a=msid:s\tx t", MA::Msid{"s\tx", "t"}},
      {"a=msid:s", std::nullopt},
      {"a=msid:s ", std::nullopt},
      {"a=msid: s t", std::nullopt},
      {"a=rtcp:9 IN IP4 0.0.0.0", MA::Rtcp{"9 IN IP4 0.0.0.0"}},
      {"a=rtcp:", std::nullopt},
      {"a=end-of-candidates", MA::EndOfCandidates{}},
      {"a=end-of-candidates:", std::nullopt},
      {"a=end-of-candidatesx", std::nullopt},
  });
}

// Keywords that share a prefix reach their own forms.
TEST(MediaAttributeLine, PrefixConfusion) {
  // "rtcp-mux-only" begins with "rtcp-mux", so a form that matched the short keyword must not win
  // before the end of the line is checked. The same holds for msid and msid-semantic, but the
  // latter is a session line and stays text here. An unknown name is text too, even when it is a
  // single space.
  expect_media_lines({
      {"a=rtcp:9", MA::Rtcp{"9"}},
      {"a=rtcp-mux", MA::RtcpMux{}},
      {"a=rtcp-mux-only", MA::RtcpMuxOnly{}},
      {"a=rtcp-rsize", MA::RtcpRsize{}},
      {"a=rtcp-fb:96 nack", MA::RtcpFb{Pt{96}, "nack"}},
      {"a=rtcp-mux ", std::nullopt},
      {"a=RTCP-MUX", std::nullopt},
      {"a=rtcp-mux-onlyx", std::nullopt},
      {"a=sctp-port:1", MA::SctpPort{1}},
      {"a=sctp-init:1", MA::SctpInit{"1"}},
      {"a=mid:x", MA::Mid{Mid::from_text("x")}},
      {"a=msid:x y", MA::Msid{"x", "y"}},
      {"a=max-message-size:1024", MA::MaxMessageSize{1024}},
      {"a=msid-semantic: WMS", std::nullopt},
      {"a=extmap-allow-mixed", std::nullopt},
      {"a=ice-ufrag:", std::nullopt},
      {"a=ice-ufrag: ab c", MA::IceUfrag{" ab c"}},
      {"a=ice-pwd:p", MA::IcePwd{"p"}},
      {"a=ice-options:trickle", MA::IceOptions{"trickle"}},
      {"a=x-foo:1", std::nullopt},
      {"a= ", std::nullopt},
  });
}

// Lines the choice does not take end a section's attribute lines; the
// record names the first character and expects "a" or the candidate's "a=".
TEST(AttributeChoices, RefuseLinesThatAreNoAttributeLine) {
  // An attribute needs at least one character after "a=" and a proper line end. That is why "a="
  // followed at once by the line end is refused while "a= " is kept as text elsewhere. A CR counts
  // only together with its LF, so it is refused both before another character and at the end of
  // the input.
  for (const std::string_view text : {"", "x=1", "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=\r\n", "ab=1", "a=foo\rx",
                                      "a=foo\r", "candidate:1 1 udp 1 1.2.3.4 1 typ host"}) {
    // Both choices must refuse in both passes; if one accepted such a text, a section would
    // swallow the start of the next one.
    EXPECT_FALSE(in_both_passes(kMediaAttributeLine, text)) << text;
    EXPECT_FALSE(in_both_passes(kSessionAttributeLine, text)) << text;
  }
  // The record as the parse report shows it (by kind, then record order).
  const std::pair<std::string_view, std::string_view> reports[] = {
      {"x=1", "Parse error at offset(0x0)\nUnexpected `x`\nExpected `a` or a=\nsdp line\n"},
      {"", "Parse error at offset(0x0)\nUnexpected end of input\nExpected `a` or a=\nsdp line\n"},
  };
  for (const auto& [text, report] : reports) {
    // This run keeps the detailed error so that the whole report can be compared. The media and
    // session choices must give the same report for the same text.
    const auto media = run<GrammarErrors>(kMediaAttributeLine, text);
    ASSERT_TRUE(media.outcome.is_err());
    EXPECT_EQ(format_parse_report(media.outcome.error()), report) << text;
    const auto session = run<GrammarErrors>(kSessionAttributeLine, text);
    ASSERT_TRUE(session.outcome.is_err());
    EXPECT_EQ(format_parse_report(session.outcome.error()), report) << text;
  }
  // A CR not followed by LF: the furthest record is the line end's, just
  // after the CR.
  const auto broken = run<GrammarErrors>(kMediaAttributeLine, "a=foo\rx");
  ASSERT_TRUE(broken.outcome.is_err());
  // In "a=foo\rx" the characters of "a=foo" take offsets 0 to 4 and the CR takes 5, so the
  // unexpected x is at 6.
  EXPECT_EQ(broken.outcome.error().position().offset, 6u);
  // Only the start of the item list is fixed; whatever else was expected at that offset may change
  // without failing the test.
  EXPECT_TRUE(testing::items_text(broken.outcome.error()).starts_with("U`x` Elf newline"));
}

// Group ids are separated by exactly one space, and one trailing space is tolerated: "BUNDLE 0 "
// still gives one id, but a second space makes the line text. A tab is part of the id and becomes
// '_'. For msid-semantic the space after the colon is optional, but two spaces, or no stream id at
// all, leave the line as text.
TEST(SessionAttributeLine, KindsAndValues) {
  const Mid m0 = Mid::from_text("0");
  const Mid m1 = Mid::from_text("1");
  const std::pair<std::string, std::optional<SA>> cases[] = {
      {"a=group:BUNDLE 0 1", SA::Group{"BUNDLE", {m0, m1}}},
      {"a=group:BUNDLE", SA::Group{"BUNDLE", {}}},
      {"a=group:BUNDLE data-1", SA::Group{"BUNDLE", {Mid::from_text("data_1")}}},
      {"a=group:BUNDLE 0 ", SA::Group{"BUNDLE", {m0}}},
      {"a=group:BUNDLE ", SA::Group{"BUNDLE", {}}},
      {"a=group:BUNDLE 0\t", SA::Group{"BUNDLE", {Mid::from_text("0_")}}},
      {"a=group:BUNDLE abcdefghijklmnopqrst", SA::Group{"BUNDLE", {Mid::from_text("abcdefghijklmnop")}}},
      {"a=group:BUNDLE 0  ", std::nullopt},
      {"a=group:BUNDLE  0", std::nullopt},
      {"a=group: BUNDLE", std::nullopt},
      {"a=msid-semantic: WMS s1", SA::MsidSemantic{"WMS", {"s1"}}},
      {"a=msid-semantic:WMS s1", SA::MsidSemantic{"WMS", {"s1"}}},
      {"a=msid-semantic: WMS s1 s2", SA::MsidSemantic{"WMS", {"s1", "s2"}}},
      {"a=msid-semantic: WMS", std::nullopt},
      {"a=msid-semantic: WMS ", std::nullopt},
      {"a=msid-semantic:  WMS s1", std::nullopt},
      {"a=ice-lite", SA::IceLite{}},
      {"a=ice-lite ", std::nullopt},
      {"a=ICE-LITE", std::nullopt},
      {"a=ice-ufrag:abcd", SA::IceUfrag{"abcd"}},
      {"a=ice-ufrag: ab c", SA::IceUfrag{" ab c"}},
      {"a=ice-ufrag:", std::nullopt},
      {"a=ice-pwd:x y", SA::IcePwd{"x y"}},
      {"a=ice-options:trickle", SA::IceOptions{"trickle"}},
      {"a=fingerprint:sha-256 AB:cd:EF", SA::Fingerprint{{"sha-256", kAbCdEf}}},
      {"a=fingerprint:SHA-256 AB", SA::Fingerprint{{"SHA-256", {0xAB}}}},
      {"a=fingerprint:sha-256 AB:C", std::nullopt},
      {"a=fingerprint:sha-256 ABC", std::nullopt},
      {"a=fingerprint:sha-256", std::nullopt},
      {"a=setup:actpass", SA::Setup{Setup::ActPass}},
      {"a=setup:active", SA::Setup{Setup::Active}},
      {"a=setup:passive", SA::Setup{Setup::Passive}},
      {"a=setup:act", std::nullopt},
      {"a=setup:ACTIVE", std::nullopt},
      {"a=extmap-allow-mixed", std::nullopt},
      {"a=end-of-candidates", SA::EndOfCandidates{}},
      {"a=candidate:1 1 udp 1 1.2.3.4 1 typ hostx", std::nullopt},
      {"a=foo:bar baz", std::nullopt},
      {"a= ", std::nullopt},
      // A media-only line is kept as text at session level.
      {"a=mid:0", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    // Each line must read the same before CRLF, before a bare LF and at the end of the input.
    for (const std::string_view end : {"\r\n", "\n", ""}) {
      const auto value = in_both_passes(kSessionAttributeLine, line + std::string(end));
      // A malformed line must still succeed, as text; failure is kept for what is no attribute
      // line.
      ASSERT_TRUE(value) << line;
      // The fallback is built from the line without its ending, so this also proves that the line
      // end never gets into the kept text. The argument of value_or is evaluated even for rows
      // that have a value, so every row needs its two leading characters.
      EXPECT_EQ(*value, expected.value_or(session_unknown(line))) << line;
    }
  }
}

}  // namespace
}  // namespace telvo::sdp
