/*
 * Checks how the small identifier types turn text into a fixed-size value and back. Free text is
 * reduced to a restricted alphabet and cut to length, debug strings name the type, and streams
 * print the bare value. The transport parsers accept either case but print lower case.
 */
#include "engine/common/ids.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/common/transport.h"

namespace telvo {
namespace {

TEST(Mid, FromText) {
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"audio 1", "audio_1"},
      {"0123456789abcdefghij", "0123456789abcdef"},
      {"", ""},
      {"a-b.c", "a_b_c"},
      {"\xC3\xA9t\xC3\xA9", "_t_"},  // one '_' per character, not per byte
      {"x\xFF", "x_"},
  };
  for (const auto& c : cases) {
    const Mid mid = Mid::from_text(c.in);
    EXPECT_EQ(mid.text(), c.text) << c.in;
    EXPECT_EQ(mid.debug_string(), std::string("Mid(") + c.text + ")");
  }
  EXPECT_EQ(Rid::from_text("0123456789").text(), "01234567");
  EXPECT_EQ(Rid::from_text("hi").debug_string(), "Rid(hi)");
}

TEST(Mid, ProbeIsOutsideTheTextForm) {
  const Mid probe = Mid::probe();
  // Text conversion turns '~' into '_', so no text supplied from outside can collide with the
  // probe value.
  EXPECT_EQ(probe.bytes()[0], '~');
  // The probe is shorter than the field, and the unused bytes are zero.
  EXPECT_EQ(probe.bytes()[7], 0);
  EXPECT_NE(Mid::from_text("~]probe"), probe);
  SeededRandom random(7);
  const Mid m = Mid::random(random);
  EXPECT_EQ(m.text().size(), 16u);
  // Random ids leave out these characters, so they cannot contain the replacement '_' either.
  EXPECT_EQ(m.text().find_first_of("wW_ "), std::string::npos);
}

TEST(Ids, DebugForms) {
  EXPECT_EQ(Ssrc{5}.debug_string(), "Ssrc(5)");
  EXPECT_EQ(Pt{111}.debug_string(), "Pt(111)");
  EXPECT_EQ(Frequency{90000}.debug_string(), "Frequency(90000)");
  EXPECT_EQ((MediaTime{12, Frequency{48000}}).debug_string(), "MediaTime(12, Frequency(48000))");
  std::ostringstream out;
  out << Pt{96} << ' ' << Ssrc{7};
  EXPECT_EQ(out.str(), "96 7");
}

TEST(Transport, ParsersIgnoreCase) {
  EXPECT_EQ(parse_transport("UDP"), TransportProtocol::udp);
  EXPECT_EQ(parse_transport("SslTcp"), TransportProtocol::ssltcp);
  EXPECT_FALSE(parse_transport("sctp").has_value());
  EXPECT_EQ(parse_tcp_type("Passive"), TcpType::passive);
  // Only the short form "so" is accepted, not the spelled-out word.
  auto bad = parse_tcp_type("simultaneous");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "invalid TCP type (expected: active, passive, or so)");
  std::ostringstream out;
  out << TransportProtocol::tls << ' ' << TcpType::so;
  EXPECT_EQ(out.str(), "tls so");
}

}  // namespace
}  // namespace telvo
