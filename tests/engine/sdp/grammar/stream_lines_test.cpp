// The header-extension and stream lines (extmap, rid, simulcast, ssrc-group,
// ssrc): values in both passes, the texts that stay Unrecognised, and what
// the writer gives back.
#include <gtest/gtest.h>

#include <string>

#include "engine/media/rtp/extension_map.h"
#include "engine/sdp/grammar/rid_line.h"
#include "tests/engine/sdp/grammar/media_line_cases.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;
using EK = Extension::Kind;
using testing::expect_media_lines;
using testing::in_both_passes;
using testing::items_text;
using testing::run;

// For URIs that the kind table names. Here the expected value comes from the kind alone, so a row
// using this overload also checks that the URI text in the line was matched to that kind.
MA extmap(uint8_t id, EK kind) { return MA::ExtMap{id, Extension(kind)}; }
// For URIs outside the table. The expected value goes through from_uri just as written, so these
// rows check where the line splits into id and URI, not how from_uri sorts the text.
MA extmap(uint8_t id, std::string_view uri) { return MA::ExtMap{id, Extension::from_uri(uri)}; }
MA rid(std::string id, std::string direction, std::vector<uint8_t> pts = {},
       std::vector<std::pair<std::string, std::string>> restrictions = {}) {
  // The aggregate takes direction last, while the helper takes it second. Both id and direction
  // are strings, so swapping them would still compile and only show up as failing rows. The
  // payload types start empty and are filled below, because each byte has to be wrapped in a Pt.
  MA::Rid value{std::move(id), {}, std::move(restrictions), std::move(direction)};
  for (const auto pt : pts) value.pts.push_back(Pt{pt});
  return value;
}
// Active is false for a layer written with a leading '~'; the id itself is given without that
// sign.
SimulcastLayer layer(std::string id, bool active = true) { return SimulcastLayer{std::move(id), active, std::nullopt}; }
// The send list comes first whatever order the line uses, so "recv a send b" and "send b recv a"
// build the same expected value.
MA simulcast(std::vector<SimulcastLayer> send, std::vector<SimulcastLayer> recv) {
  return MA::Simulcast{std::move(send), std::move(recv), false};
}
MA group(std::string semantics, std::vector<uint32_t> ssrcs) {
  MA::SsrcGroup value{std::move(semantics), {}};
  for (const auto ssrc : ssrcs) value.ssrcs.push_back(Ssrc{ssrc});
  return value;
}
// MA::Ssrc is the whole line, and the Ssrc inside it is just the source number.
MA ssrc(uint32_t source, std::string attr, std::string value) {
  return MA::Ssrc{Ssrc{source}, std::move(attr), std::move(value)};
}

TEST(ExtMapLine, IdsUrisAndTheDroppedParts) {
  // The direction after '/' may be any non-empty text, so "4/xyz" reads as id 4 while "1/" is
  // refused. Exactly one space stands before the URI, and the URI ends at the next space. What
  // follows that space is dropped but must not be empty: "urn:example:ext attr1 attr2" keeps only
  // the URI, and "urn:x " is refused. Ids accept a plus sign and leading zeros, so "+07" is 7, and
  // 256 no longer fits the byte.
  expect_media_lines({
      {"a=extmap:1 urn:ietf:params:rtp-hdrext:toffset", extmap(1, EK::Toffset)},
      {"a=extmap:3/sendrecv urn:ietf:params:rtp-hdrext:sdes:mid", extmap(3, EK::Mid)},
      {"a=extmap:4/inactive urn:3gpp:video-orientation", extmap(4, EK::VideoOrientation)},
      {"a=extmap:4/xyz urn:3gpp:video-orientation", extmap(4, EK::VideoOrientation)},
      {"a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", extmap(2, EK::AbsSendTime)},
      {"a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
       extmap(5, EK::TransportWideCc)},
      {"a=extmap:12 urn:example:ext attr1 attr2", extmap(12, "urn:example:ext")},
      {"a=extmap:2 URN:IETF:PARAMS:RTP-HDREXT:TOFFSET", extmap(2, "URN:IETF:PARAMS:RTP-HDREXT:TOFFSET")},
      {"a=extmap:2 urn:ietf:params:rtp-hdrext:toffset/", extmap(2, "urn:ietf:params:rtp-hdrext:toffset/")},
      {"a=extmap:+07 urn:x", extmap(7, "urn:x")},
      {"a=extmap:256 urn:x", std::nullopt},
      {"a=extmap:-1 urn:x", std::nullopt},
      {"a=extmap:+ urn:x", std::nullopt},
      {"a=extmap:1a urn:x", std::nullopt},
      {"a=extmap: urn:x", std::nullopt},
      {"a=extmap:1", std::nullopt},
      {"a=extmap:1/ urn:x", std::nullopt},
      {"a=extmap:1  urn:x", std::nullopt},
      {"a=extmap:1 urn:x ", std::nullopt},
      {"a=extmap:1\turn:x", std::nullopt},
      {"a=EXTMAP:1 urn:x", std::nullopt},
      {"a=extmap 1 urn:x", std::nullopt},
      {"a=extmap-allow-mixed", std::nullopt},
  });
  // Every URI of the table names its own kind, and the kind writes it back.
  for (uint8_t k = 0; k < static_cast<uint8_t>(EK::UnknownUri); ++k) {
    // The loop relies on the kinds being numbered from 0 without gaps and on UnknownUri coming
    // after every kind that has a URI. A kind added behind UnknownUri would not be tested here.
    const Extension ext(static_cast<EK>(k));
    const auto value = in_both_passes(kMediaAttributeLine, "a=extmap:1 " + std::string(ext.as_uri()));
    EXPECT_EQ(value, extmap(1, ext.kind())) << ext.as_uri();
  }
}

// Ids are read as any byte, those outside the sixteen slots included; where
// they meet the media extension map they take a slot only from 1 to 16 and
// never index past it.
TEST(ExtMapLine, IdsOutsideTheSlotsAreReadAndNeverIndexTheMap) {
  media::ExtensionMap map;
  // 0 and 17 lie just outside the slots on either side, 16 is the last slot, and 255 is the
  // largest id a line can carry.
  for (const unsigned id : {0u, 16u, 17u, 255u}) {
    const auto value = in_both_passes(kMediaAttributeLine, "a=extmap:" + std::to_string(id) + " urn:x\r\n");
    // This must stop the test on a mismatch, because the std::get below throws if the line was
    // kept as another kind of attribute.
    ASSERT_EQ(value, extmap(static_cast<uint8_t>(id), "urn:x")) << id;
    const auto& ext = std::get<MA::ExtMap>(value->value);
    // set is called with the outside ids too. That they were ignored is only seen from the slot
    // lookups after the loop.
    map.set(ext.id, ext.ext);
  }
  EXPECT_EQ(map.slot(0), nullptr);
  EXPECT_EQ(map.slot(17), nullptr);
  EXPECT_EQ(map.slot(255), nullptr);
  // Slots are counted from 1, so 16 is valid in a map of sixteen. The check has to be fatal
  // because the next line dereferences the pointer.
  ASSERT_NE(map.slot(16), nullptr);
  EXPECT_EQ(map.slot(16)->extension, Extension::from_uri("urn:x"));
}

TEST(RidLine, DirectionPayloadTypesAndRestrictions) {
  // Shows that an identifier of 100 characters is still read whole.
  const std::string hundred_letters(100, 'q');
  // The payload list is recognised only as lowercase "pt=" straight after the single space behind
  // the direction. With two spaces, in capitals or as a second "pt=", it becomes an ordinary
  // restriction: "pt=96 pt=97" gives payload type 96 and the pair pt, 97. A ';' may end the line
  // after the payload list but not after a restriction. A blank may stand before a key but not
  // after a value, so "1280; max-height" is read and "1280 ;max-height" is refused.
  expect_media_lines({
      {"a=rid:1 send", rid("1", "send")},
      {"a=rid:1 recv", rid("1", "recv")},
      {"a=rid:1 send ", rid("1", "send")},
      {"a=rid:hi recv pt=96,97,98;max-width=1280;max-height=720",
       rid("hi", "recv", {96, 97, 98}, {{"max-width", "1280"}, {"max-height", "720"}})},
      {"a=rid:hi send pt=96 max-width=1280", rid("hi", "send", {96}, {{"max-width", "1280"}})},
      {"a=rid:hi send pt=96;max-width=1280", rid("hi", "send", {96}, {{"max-width", "1280"}})},
      {"a=rid:hi send pt=96;", rid("hi", "send", {96})},
      {"a=rid:hi send max-height=720;x=a,b", rid("hi", "send", {}, {{"max-height", "720"}, {"x", "a,b"}})},
      {"a=rid:hi send max-width=1280; max-height=720",
       rid("hi", "send", {}, {{"max-width", "1280"}, {"max-height", "720"}})},
      {"a=rid:hi send pt=+96,097", rid("hi", "send", {96, 97})},
      {"a=rid:hi send pt=96,96", rid("hi", "send", {96, 96})},
      {"a=rid:hi send PT=96", rid("hi", "send", {}, {{"PT", "96"}})},
      {"a=rid:hi send  pt=96", rid("hi", "send", {}, {{"pt", "96"}})},
      {"a=rid:hi send pt=96 pt=97", rid("hi", "send", {96}, {{"pt", "97"}})},
      {"a=rid:é1 send", rid("é1", "send")},
      {"a=rid:中文 recv", rid("中文", "recv")},
      {"a=rid:٣½Ⅻ send", rid("٣½Ⅻ", "send")},
      {"a=rid:" + hundred_letters + " send", rid(hundred_letters, "send")},
      // Refused, so kept as text.
      {"a=rid:a-b send", std::nullopt},
      {"a=rid:_x send", std::nullopt},
      {"a=rid:a\u00A0b send", std::nullopt},
      {"a=rid:a\u00B7b send", std::nullopt},
      {"a=rid: send", std::nullopt},
      {"a=rid:1  send", std::nullopt},
      {"a=rid:1 SEND", std::nullopt},
      {"a=rid:1 sen", std::nullopt},
      {"a=rid:1 sendx", std::nullopt},
      {"a=rid:1 recx", std::nullopt},
      {"a=rid:1 send;max-width=1", std::nullopt},
      {"a=rid:1 send  ", std::nullopt},
      {"a=rid:1 send pt=", std::nullopt},
      {"a=rid:1 send pt=96,", std::nullopt},
      {"a=rid:1 send pt=96,,97", std::nullopt},
      {"a=rid:1 send pt=200", std::nullopt},
      {"a=rid:1 send pt=x", std::nullopt},
      {"a=rid:1 send profile=x", std::nullopt},
      {"a=rid:1 send ptime=20", std::nullopt},
      {"a=rid:1 send max-width=1280;", std::nullopt},
      {"a=rid:1 send max-width=1280 ", std::nullopt},
      {"a=rid:1 send max-width=1280 ;max-height=720", std::nullopt},
      {"a=rid:1 send x", std::nullopt},
      {"a=RID:1 send", std::nullopt},
  });
}

// The identifier's class beyond ASCII, from the generated table: letters
// and marks that are Alphabetic and every number category are in; spaces,
// punctuation, symbols and non-alphabetic marks end the identifier.
TEST(RidId, UnicodeLettersAndNumbers) {
  // The last two lie above U+FFFF, so the class has to be asked about whole code points, not
  // 16-bit units. U+0345 is a combining mark that counts as Alphabetic; its counterpart U+0301 in
  // the next list does not.
  for (const char32_t c : {U'\u00AA', U'\u00E9', U'\u0345', U'\u0663', U'\u00BD', U'\u216B', U'\u4E2D',
                           U'\U00010400', U'\U0001D7CE'}) {
    // The cast makes a failure print the code point as a number; a char32_t cannot be streamed to
    // a narrow stream directly.
    EXPECT_TRUE(RidIdClass::contains(c)) << static_cast<uint32_t>(c);
  }
  // U+007F and U+0080 sit on both sides of the ASCII border, and U+10FFFF is the highest code
  // point, so the ends of the lookup are covered too.
  for (const char32_t c : {U'-', U'_', U'.', U'~', U'\x7F', U'\x80', U'\u00A0', U'\u00B7', U'\u0301',
                           U'\u2028', U'\U0001F600', U'\U0010FFFF'}) {
    EXPECT_FALSE(RidIdClass::contains(c)) << static_cast<uint32_t>(c);
  }
}

TEST(RidLine, ReportingRecords) {
  const auto range = run<GrammarErrors>(kRidLine, "a=rid:1 send pt=200");
  ASSERT_TRUE(range.outcome.is_err_empty());
  // "a=rid:1 send pt=" is 16 characters long, so the record points at the first digit of 200,
  // although the cursor itself went back to the line's start.
  EXPECT_EQ(range.outcome.error().position().offset, 16u);
  // Only the beginning is compared, because rewinding the line adds further entries behind the
  // message.
  EXPECT_TRUE(items_text(range.outcome.error()).starts_with("Mpayload type out of range (0-127): 200"))
      << items_text(range.outcome.error());
  const auto direction = run<GrammarErrors>(kRidLine, "a=rid:1 xyz");
  ASSERT_TRUE(direction.outcome.is_err_empty());
  EXPECT_EQ(direction.outcome.error().position().offset, 8u);
  // Both keywords were tried at offset 8, right behind "a=rid:1 ", so both are listed as expected,
  // in the order send, recv.
  EXPECT_TRUE(items_text(direction.outcome.error()).starts_with("U`x` Esend Erecv")) << items_text(direction.outcome.error());
}

TEST(SimulcastLine, DirectionsLayersAndPausedStreams) {
  // Layers are separated by ';' and alternatives within a layer by ','. Only the first alternative
  // is kept: "1,2;~3,4" gives layer 1 and paused layer 3. Each direction may appear once, in
  // either order, and needs at least one layer. Empty entries, a doubled '~' and a trailing blank
  // refuse the line.
  expect_media_lines({
      {"a=simulcast:send a;b", simulcast({layer("a"), layer("b")}, {})},
      {"a=simulcast:recv a", simulcast({}, {layer("a")})},
      {"a=simulcast:recv a send b", simulcast({layer("b")}, {layer("a")})},
      {"a=simulcast:send b recv a", simulcast({layer("b")}, {layer("a")})},
      {"a=simulcast:send 1,2;~3,4 recv ~5", simulcast({layer("1"), layer("3", false)}, {layer("5", false)})},
      {"a=simulcast:send hé;中", simulcast({layer("hé"), layer("中")}, {})},
      {"a=simulcast:send a send b", std::nullopt},
      {"a=simulcast:recv a recv b", std::nullopt},
      {"a=simulcast: send a", std::nullopt},
      {"a=simulcast:send  a", std::nullopt},
      {"a=simulcast:send a ", std::nullopt},
      {"a=simulcast:send a recv", std::nullopt},
      {"a=simulcast:send a recv ", std::nullopt},
      {"a=simulcast:send a;", std::nullopt},
      {"a=simulcast:send a,,b", std::nullopt},
      {"a=simulcast:send ~", std::nullopt},
      {"a=simulcast:send ~~a", std::nullopt},
      {"a=simulcast:Send a", std::nullopt},
      {"a=simulcast:sen a", std::nullopt},
      {"a=simulcast:send a-b", std::nullopt},
      {"a=simulcast:send", std::nullopt},
      {"a=simulcast:", std::nullopt},
  });
}

TEST(SsrcGroupLine, SemanticsAndSources) {
  // The semantics keep their letter case, and repeated sources stay in the list, as "0 0" shows.
  // At least one source is needed, with exactly one space before each, and 4294967295 is the
  // largest that fits 32 bits.
  expect_media_lines({
      {"a=ssrc-group:FID 1111 2222", group("FID", {1111, 2222})},
      {"a=ssrc-group:SIM 1 2 3", group("SIM", {1, 2, 3})},
      {"a=ssrc-group:FID 7", group("FID", {7})},
      {"a=ssrc-group:fid 0 0", group("fid", {0, 0})},
      {"a=ssrc-group:FID +05 4294967295", group("FID", {5, 4294967295u})},
      {"a=ssrc-group:FID", std::nullopt},
      {"a=ssrc-group:FID ", std::nullopt},
      {"a=ssrc-group:FID 1 ", std::nullopt},
      {"a=ssrc-group:FID 1  2", std::nullopt},
      {"a=ssrc-group: FID 1", std::nullopt},
      {"a=ssrc-group:FID 4294967296", std::nullopt},
      {"a=ssrc-group:FID -1", std::nullopt},
      {"a=ssrc-group:FID 12ab", std::nullopt},
      {"a=ssrc-group:FID 1,2", std::nullopt},
      {"a=SSRC-GROUP:FID 1", std::nullopt},
  });
}

TEST(SsrcLine, SourceNameAndValue) {
  // The name ends at the first ':' and later colons belong to the value, so "x:a:b c" splits into
  // "x" and "a:b c". One space separates the number from the name; a second one becomes part of
  // the name, giving " cname". Neither name nor value may be empty.
  expect_media_lines({
      {"a=ssrc:1111 cname:4TOk42mSjXCkVIa6", ssrc(1111, "cname", "4TOk42mSjXCkVIa6")},
      {"a=ssrc:1111 msid:stream track", ssrc(1111, "msid", "stream track")},
      {"a=ssrc:1111 x:a:b c", ssrc(1111, "x", "a:b c")},
      {"a=ssrc:0 cname:x", ssrc(0, "cname", "x")},
      {"a=ssrc:4294967295 cname:x", ssrc(4294967295u, "cname", "x")},
      {"a=ssrc:+007 cname:x", ssrc(7, "cname", "x")},
      {"a=ssrc:1  cname:x", ssrc(1, " cname", "x")},
      {"a=ssrc:1 a\tb:x", ssrc(1, "a\tb", "x")},
      {"a=ssrc:4294967296 cname:x", std::nullopt},
      {"a=ssrc:-1 cname:x", std::nullopt},
      {"a=ssrc:1a cname:x", std::nullopt},
      {"a=ssrc:1 cname", std::nullopt},
      {"a=ssrc:1 cname:", std::nullopt},
      {"a=ssrc:1 :x", std::nullopt},
      {"a=ssrc:1\tcname:x", std::nullopt},
      {"a=ssrc:1", std::nullopt},
      {"a=ssrc:1 ", std::nullopt},
      {"a=SSRC:1 cname:x", std::nullopt},
  });
  // A name without ':' does not reach into the next line.
  const auto value = in_both_passes(kMediaAttributeLine, "a=ssrc:1 cname\r\na=x:y");
  // Had the name run on to the colon of the second line, this would be a source line with value
  // "y" instead of the unread text of the first.
  EXPECT_EQ(value, testing::unknown_line("a=ssrc:1 cname"));
}

// What the writer makes of read lines.
TEST(StreamLines, WrittenBack) {
  // The direction and attributes of an extmap and the later simulcast alternatives are missing
  // from the output because reading did not keep them. A space between payload types and
  // restrictions comes back as ';', and send is written before recv.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a=extmap:3/sendrecv urn:ietf:params:rtp-hdrext:sdes:mid a b",
       "a=extmap:3 urn:ietf:params:rtp-hdrext:sdes:mid\r\n"},
      {"a=extmap:007 urn:Example", "a=extmap:7 urn:Example\r\n"},
      {"a=rid:hi send pt=96;max-width=1280", "a=rid:hi send pt=96;max-width=1280\r\n"},
      {"a=rid:hi send pt=96 max-width=1280", "a=rid:hi send pt=96;max-width=1280\r\n"},
      {"a=rid:lo recv max-fps=15", "a=rid:lo recv max-fps=15\r\n"},
      {"a=rid:lo recv ", "a=rid:lo recv\r\n"},
      {"a=simulcast:send 1,2;~3", "a=simulcast:send 1;~3\r\n"},
      {"a=simulcast:recv r send h;~m;l", "a=simulcast:send h;~m;l recv r\r\n"},
      {"a=ssrc-group:FID +05 007", "a=ssrc-group:FID 5 7\r\n"},
      {"a=ssrc:+01 msid:s t", "a=ssrc:1 msid:s t\r\n"},
  };
  for (const auto& [line, written] : cases) {
    const auto value = in_both_passes(kMediaAttributeLine, line);
    ASSERT_TRUE(value) << line;
    std::string out;
    value->write_line(out);
    EXPECT_EQ(out, written) << line;
    // The written text must read back to the same value, so writing loses nothing beyond what the
    // first read dropped. It also covers the CR LF ending, which the input rows leave out.
    EXPECT_EQ(in_both_passes(kMediaAttributeLine, out), value) << line;
  }
}

}  // namespace
}  // namespace telvo::sdp
