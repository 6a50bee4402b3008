// The document and session-section grammar through Sdp::parse: whole parse
// reports with their offsets, where reading stops, and the line ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/sdp/model.h"

namespace telvo::sdp {
namespace {

// The byte counts beside these four lines add up to the hexadecimal offsets in the expected
// reports. Changing the length of one moves each offset after it.
constexpr std::string_view kV = "v=0\r\n";                        // 5 bytes
constexpr std::string_view kO = "o=- 123 2 IN IP4 0.0.0.0\r\n";  // 26 bytes
constexpr std::string_view kS = "s=-\r\n";                        // 5 bytes
constexpr std::string_view kT = "t=0 0\r\n";                      // 7 bytes
// What a report lists when it stands right after the s= line and nothing there could be read. The
// order matters, because reports are compared as whole strings.
constexpr std::string_view kIgnoredAndB =
    "`t`, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=`, crlf newline, lf newline, end of input or `b`";

// Returns a string of its own, so the views passed in need to live only until the call ends.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

// Gives "accepted" for text that parses, so a case that was meant to be refused shows up as a
// readable mismatch. The kind is checked as well, which keeps another sort of SdpError from
// passing on its text alone.
std::string report_of(std::string_view text) {
  const auto parsed = Sdp::parse(text);
  if (parsed) return "accepted";
  EXPECT_EQ(parsed.error().kind, SdpError::Kind::ParseError);
  return parsed.error().text;
}

// Both members own their text, since many inputs and reports are temporaries built by cat().
struct ReportCase {
  std::string input;
  std::string report;
};

TEST(ParseReport, WorkedReportsWithTheirOffsets) {
  const std::string head = cat({kV, kO, kS});  // t= is due at 36 = 0x24
  // Offsets depend on how a line fails. A bad character in the o= line is reported where it
  // stands: 5 bytes of v= plus 4 give 0x9. An id too large for 64 bits, such as
  // 18446744073709551616, is reported at the start of the line, 0x5. An empty i= or b= line counts
  // as not taken and is reported at its first letter, 0x24. After one b= line of 8 bytes only t=
  // may follow, so a second is refused at 36 + 8 = 0x2c.
  const ReportCase cases[] = {
      {"", "Parse error at offset(0x0)\nUnexpected end of input\nExpected `v`\nsdp line\n"},
      {"x=0\r\n", "Parse error at offset(0x0)\nUnexpected `x`\nExpected `v`\nsdp line\n"},
      {"\xEF\xBB\xBFv=0\r\n", "Parse error at offset(0x0)\nUnexpected `\xEF\xBB\xBF`\nExpected `v`\nsdp line\n"},
      {" v=0\r\n", "Parse error at offset(0x0)\nUnexpected ` `\nExpected `v`\nsdp line\n"},
      {"v=1\r\n", "Parse error at offset(0x2)\nUnexpected `1`\nUnexpected `v`\nExpected `0` or `v`\nsdp line\n"},
      {"v=0\rx", "Parse error at offset(0x4)\nUnexpected `x`\nUnexpected `v`\nExpected lf newline or `v`\nsdp line\n"},
      {"v=0\r", "Parse error at offset(0x4)\nUnexpected end of input\nUnexpected `v`\nExpected lf newline or `v`\n"
                "sdp line\n"},
      {"v=0x", "Parse error at offset(0x3)\nUnexpected `x`\nUnexpected `v`\n"
               "Expected crlf newline, lf newline, end of input or `v`\nsdp line\n"},
      {"v=0", "Parse error at offset(0x3)\nUnexpected end of input\nExpected `o`\nsdp line\n"},
      {cat({kV, "o= 123 2 IN IP4 0.0.0.0\r\n"}),
       "Parse error at offset(0x7)\nUnexpected ` `\nUnexpected `o`\nExpected `o`\nsdp line\n"},
      {cat({kV, "o=- abc 2 IN IP4 0.0.0.0\r\n"}),
       "Parse error at offset(0x9)\nUnexpected `a`\nUnexpected `o`\nExpected digit or `o`\nsdp line\n"},
      {cat({kV, "o=- 123x 2 IN IP4 0.0.0.0\r\n"}),
       "Parse error at offset(0xc)\nUnexpected `x`\nUnexpected `o`\nExpected digit, ` ` or `o`\nsdp line\n"},
      {cat({kV, "o=-  1 2 IN IP4 0.0.0.0\r\n"}),
       "Parse error at offset(0x9)\nUnexpected ` `\nUnexpected `o`\nExpected digit or `o`\nsdp line\n"},
      {cat({kV, "o=- 99999999999999999999999 2 IN IP4 0.0.0.0\r\n", kS, kT}),
       "Parse error at offset(0x5)\nnumber too large to fit in target type\n"},
      {cat({kV, "o=- 18446744073709551616 2 IN IP4 0.0.0.0\r\n", kS, kT}),
       "Parse error at offset(0x5)\nnumber too large to fit in target type\n"},
      {cat({kV, kO, "s=\r\n", kT}),
       "Parse error at offset(0x21)\nUnexpected `\r`\nUnexpected `s`\nExpected `s`\nsdp line\n"},
      {cat({head, "i=\r\n", kT}),
       cat({"Parse error at offset(0x24)\nUnexpected `i`\nExpected ", kIgnoredAndB, "\nsdp line\n"})},
      {cat({head, "b=AS:1\r\nb=AS:2\r\n", kT}),
       "Parse error at offset(0x2c)\nUnexpected `b`\nExpected `t`\nsdp line\n"},
      {cat({head, "b=AS:1\r\ni=x\r\n", kT}),
       "Parse error at offset(0x2c)\nUnexpected `i`\nExpected `t`\nsdp line\n"},
      {head, cat({"Parse error at offset(0x24)\nUnexpected end of input\nExpected ", kIgnoredAndB, "\nsdp line\n"})},
      {cat({head, "t=1 2\r\n"}),
       "Parse error at offset(0x26)\nUnexpected `1`\nUnexpected `t`\n"
       "Expected 0 0, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=`, crlf newline, lf newline, end of input or `b`\n"
       "sdp line\n"},
      {cat({head, "t=0 00\r\n"}),
       "Parse error at offset(0x29)\nUnexpected `0`\nUnexpected `t`\n"
       "Expected crlf newline, lf newline, end of input, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=` or `b`\n"
       "sdp line\n"},
      {cat({head, "b=AS:\r\n", kT}),
       cat({"Parse error at offset(0x24)\nUnexpected `b`\nExpected ", kIgnoredAndB, "\nsdp line\n"})},
      // A b= line without its colon stops at its own line end and counts as
      // absent; it does not take the timing line and the later colon into
      // its type.
      {cat({head, "b=AS\r\n", kT, "a=x:1\r\n"}),
       cat({"Parse error at offset(0x24)\nUnexpected `b`\nExpected ", kIgnoredAndB, "\nsdp line\n"})},
      {cat({head, kT, "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=sctp-port:5000\r\n"}),
       "Parse error at offset(0x2b)\nMedia is missing a=mid: application UDP/DTLS/SCTP\n"},
      {"v=0\xC3(\r\n", "Parse error at offset(0x3)\ninvalid UTF-8\n"},
  };
  // The full report is compared, so the order of the expected items, the line label and the final
  // newline are part of what the parser has to keep.
  for (const auto& c : cases) EXPECT_EQ(report_of(c.input), c.report) << c.input;
}

TEST(ParseReport, DisplayIsPrefixedAndNeverInconsistent) {
  const auto parsed = Sdp::parse("x");
  ASSERT_FALSE(parsed);
  // The prefix belongs to display() only; the texts compared through report_of() start directly
  // with "Parse error".
  EXPECT_EQ(parsed.error().display(), "SDP parse: Parse error at offset(0x0)\nUnexpected `x`\nExpected `v`\nsdp line\n");
}

TEST(SessionSection, HeadValues) {
  struct Case {
    std::string input;
    uint64_t id;
    std::optional<Bandwidth> bandwidth;
  };
  // The first id is the usual one, the second the largest 64-bit value, and 007 shows that leading
  // zeros are dropped. Two spaces after the id are accepted, although two before it are refused in
  // the report cases. Ignored lines may repeat and come in any order before b=, and r= lines may
  // follow t=.
  const Case cases[] = {
      {cat({kV, kO, kS, kT}), 123, std::nullopt},
      {cat({kV, "o=- 18446744073709551615 2 IN IP4 0.0.0.0\r\n", kS, kT}), 18446744073709551615u, std::nullopt},
      {cat({kV, "o=- 007 2 IN IP4 0.0.0.0\r\n", kS, kT}), 7, std::nullopt},
      {cat({kV, "o=a\tb 5 2 IN IP4 0.0.0.0\r\n", kS, kT}), 5, std::nullopt},
      {cat({kV, "o=- 5  2 IN IP4 0.0.0.0\r\n", kS, kT}), 5, std::nullopt},
      {cat({kV, kO, "s= \r\n", kT}), 123, std::nullopt},
      {cat({kV, kO, kS, "i=x\r\nk=y\r\nu=1\r\ne=2\r\np=3\r\nc=4\r\nz=5\r\ni=6\r\nb=CT:5\r\n", kT}), 123,
       Bandwidth{"CT", "5"}},
      {cat({kV, kO, kS, "b=AS:30\r\n", kT, "r=7d 1h\r\nr=x\r\n"}), 123, Bandwidth{"AS", "30"}},
  };
  for (const auto& c : cases) {
    const auto parsed = Sdp::parse(c.input);
    ASSERT_TRUE(parsed) << c.input << parsed.error().text;
    EXPECT_EQ(parsed->session.id, c.id) << c.input;
    EXPECT_EQ(parsed->session.bandwidth, c.bandwidth) << c.input;
    // These inputs hold no a= or m= lines, so an ignored line that ended up as an attribute would
    // show here.
    EXPECT_TRUE(parsed->session.attrs.empty());
    EXPECT_TRUE(parsed->media_lines.empty());
  }
}

// After the timing line: which lines are taken, and a line that nothing takes
// where it stands refuses the text at its start when anything but blanks and
// line ends follows it (reading on would drop the lines after it unseen).
TEST(SessionSection, WhereReadingStops) {
  const std::string head = cat({kV, kO, kS, kT});  // 43 bytes: the tail starts at 0x2b
  // The m= line takes 50 bytes and a=mid:0 another 9. The cases below rely on both numbers:
  // substr(0, 50) cuts out the m= line alone, and 59 is the offset just past the section.
  const std::string section = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n";  // 59 bytes
  struct Taken {
    std::string tail;
    size_t attrs;
    size_t sections;
  };
  // The r= line is read but not counted as an attribute. The second case reuses the m= line with a
  // different mid and ends without a line end. Blank lines are accepted only because nothing but
  // blanks follows them.
  const Taken taken[] = {
      {"r=x\r\na=ice-lite\r\n" + section, 1, 1},
      {"a=ice-lite\r\n" + section + section.substr(0, 50) + "a=mid:1", 1, 2},
      {section + "\r\n", 0, 1},
      {section + "\r\n\r\n \t\r\n\n", 0, 1},
      {"a=ice-lite\r\n\r\n", 1, 0},
  };
  for (const auto& c : taken) {
    const auto parsed = Sdp::parse(head + c.tail);
    ASSERT_TRUE(parsed) << c.tail << parsed.error().text;
    EXPECT_EQ(parsed->session.attrs.size(), c.attrs) << c.tail;
    EXPECT_EQ(parsed->media_lines.size(), c.sections) << c.tail;
  }
  // Builds the report for text left over after the last line that could be read. For example,
  // offset 43 + 12 + 59 = 114 is written as 0x72. The buffer has room for the prefix, 16
  // hexadecimal digits and the final zero.
  auto stopped_at = [](size_t offset, std::string_view found) {
    char position[32];
    std::snprintf(position, sizeof position, "0x%zx", offset);
    return cat({"Parse error at offset(", position, ")\nUnexpected `", found, "`\nExpected `m` or end of input\nsdp line\n"});
  };
  struct Refused {
    std::string tail;
    size_t offset;  // from the start of the tail
    std::string found;
  };
  // The offset is that of the line's first character, even when the trouble lies further in:
  // "a=foo\rx" is refused at its a, not at the carriage return. An r= line is fine before the
  // attributes but not after a=ice-lite, which takes 12 bytes. In the last case the blanks are
  // followed by x, so the refusal points to the first blank.
  const Refused refused[] = {
      {"a=ice-lite\r\nr=x\r\n" + section, 12, "r"},
      {"a=ice-lite\r\nr=\r\n" + section, 12, "r"},
      {"z=0 0\r\na=group:BUNDLE 0\r\n" + section, 0, "z"},
      {"c=IN IP4 0.0.0.0\r\na=ice-lite\r\n" + section, 0, "c"},
      {"t=0 0\r\na=ice-lite\r\n", 0, "t"},
      {"b=AS:1\r\na=ice-lite\r\n", 0, "b"},
      {"ab\r\na=ice-lite\r\n", 0, "a"},
      {"a=\r\na=ice-lite\r\n", 0, "a"},
      {"a=foo\rx\r\na=ice-lite\r\n", 0, "a"},
      {"a=ice-lite\r", 0, "a"},
      {"\r\na=ice-lite\r\n", 0, "\r"},
      {"xyz", 0, "x"},
      // A blank line before an m-section used to hide that section, and one
      // inside a section the attributes after it (the SCTP port and the
      // maximum message size among them).
      {"a=ice-lite\r\n" + section + "\r\n" + section, 12 + 59, "\r"},
      {section + "\na=sctp-port:5000\r\na=max-message-size:262144\r\n", 59, "\n"},
      {"a=ice-lite\r\n" + section + "xyz\r\n" + section, 12 + 59, "x"},
      {section + "m=application\r\n" + section, 59, "m"},
      {section + "m=application 9 RTP/AVP webrtc-datachannel\r\n" + section, 59, "m"},
      {section + "  x", 59, " "},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(report_of(head + c.tail), stopped_at(0x2b + c.offset, c.found)) << c.tail;
  }
}

// Removes each carriage return wherever it stands, so it suits only text in which they occur
// solely as part of a line end.
std::string with_lf_only(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

TEST(LineEnds, CrLfLfOnlyAndNoFinalLineEndGiveTheSameSdp) {
  const std::string crlf = cat({kV, kO, kS, "b=AS:30\r\n", kT,
                                "a=group:BUNDLE 0\r\na=ice-ufrag:u\r\n"
                                "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
                                "a=mid:0\r\na=sctp-port:5000\r\na=setup:active\r\n"});
  const std::string lf = with_lf_only(crlf);
  const auto expected = Sdp::parse(crlf);
  ASSERT_TRUE(expected);
  // Three attributes: mid, sctp-port and setup. The c= line is not among them. The count makes
  // sure that the comparisons below are made against a section that was really read.
  EXPECT_EQ(expected->media_lines.at(0).attrs.size(), 3u);
  // The final line end is two bytes in the first form and one in the second, hence the different
  // cuts.
  for (const std::string& text : {lf, crlf.substr(0, crlf.size() - 2), lf.substr(0, lf.size() - 1)}) {
    // The whole parse result is compared, so a refused variant fails as well as one that gives a
    // different model.
    EXPECT_EQ(Sdp::parse(text), expected) << text;
  }
  // The head alone, without its last line end.
  EXPECT_EQ(Sdp::parse(cat({kV, kO, kS, "t=0 0"}))->session.id, 123u);
  // Trailing blank lines, with either line end, change nothing.
  for (const std::string& text : {crlf + "\r\n\r\n", lf + "\n\n", crlf + " \t\r\n"}) {
    EXPECT_EQ(Sdp::parse(text), expected) << text;
  }
}

}  // namespace
}  // namespace telvo::sdp
