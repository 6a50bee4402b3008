// The payload-type number and the lines that carry one (rtpmap, rtcp-fb and
// the four fmtp forms), and the key-value list of the fmtp parameter form:
// values in both passes, the texts that stay Unrecognised, the messages the
// reporting pass records, and the text the writer gives back.
#include <gtest/gtest.h>

#include <string>

#include "engine/sdp/grammar/fmtp_line.h"
#include "engine/sdp/grammar/rtp_map_lines.h"
#include "tests/engine/sdp/grammar/media_line_cases.h"

namespace telvo::sdp {
namespace {

using MA = MediaAttribute;
using K = FormatParam::Kind;
using testing::expect_media_lines;
using testing::in_both_passes;
using testing::items_text;
using testing::run;

MA rtpmap(uint8_t pt, Codec codec, uint32_t rate, std::optional<uint8_t> channels = std::nullopt) {
  return MA::RtpMap{Pt{pt}, codec, rate, channels};
}
MA fmtp(uint8_t pt, std::vector<FormatParam> params) { return MA::Fmtp{Pt{pt}, std::move(params)}; }
FormatParam param(K kind, uint32_t value = 0) { return FormatParam::of(kind, value); }

// The record a line form leaves when it refuses a line, as the parse report
// would show its items.
template <class N>
std::string refusal(const N& node, std::string_view text) {
  const auto reported = run<GrammarErrors>(node, text);
  EXPECT_TRUE(reported.outcome.is_err()) << text;
  return reported.outcome.is_err() ? items_text(reported.outcome.error()) : "";
}

TEST(RtpMapLine, FieldsAndNumbers) {
  expect_media_lines({
      {"a=rtpmap:111 opus/48000/2", rtpmap(111, Codec::Opus, 48000, 2)},
      {"a=rtpmap:96 VP8/90000", rtpmap(96, Codec::Vp8, 90000)},
      {"a=rtpmap:96 vp8/90000", rtpmap(96, Codec::Vp8, 90000)},
      {"a=rtpmap:96 vP8/90000", rtpmap(96, Codec::Vp8, 90000)},
      {"a=rtpmap:0 PCMU/8000", rtpmap(0, Codec::Pcmu, 8000)},
      {"a=rtpmap:127 rtx/90000", rtpmap(127, Codec::Rtx, 90000)},
      {"a=rtpmap:+096 H264/+90000/+2", rtpmap(96, Codec::H264, 90000, 2)},
      // The name runs to the '/': blanks belong to it and unknown names stay
      // rtpmap lines.
      {"a=rtpmap:96  VP8/90000", rtpmap(96, Codec::Unknown, 90000)},
      {"a=rtpmap:96 VP 8/90000", rtpmap(96, Codec::Unknown, 90000)},
      {"a=rtpmap:96 x-custom/90000", rtpmap(96, Codec::Unknown, 90000)},
      {"a=rtpmap:96 VP8/4294967295", rtpmap(96, Codec::Vp8, 4294967295u)},
      {"a=rtpmap:111 opus/48000/0", rtpmap(111, Codec::Opus, 48000, 0)},
      {"a=rtpmap:111 opus/48000/255", rtpmap(111, Codec::Opus, 48000, 255)},
      // Refused, so kept as text.
      {"a=rtpmap:128 opus/48000", std::nullopt},
      {"a=rtpmap:256 opus/48000", std::nullopt},
      {"a=rtpmap:-1 opus/48000", std::nullopt},
      {"a=rtpmap:+ opus/48000", std::nullopt},
      {"a=rtpmap:9a opus/48000", std::nullopt},
      {"a=rtpmap:96,97 VP8/90000", std::nullopt},
      {"a=rtpmap:96 VP8/0", std::nullopt},
      {"a=rtpmap:96 VP8/90000 ", std::nullopt},
      {"a=rtpmap:96 VP8/4294967296", std::nullopt},
      {"a=rtpmap:96 VP8/90000/", std::nullopt},
      {"a=rtpmap:111 opus/48000/256", std::nullopt},
      {"a=rtpmap:111 opus/48000/2 ", std::nullopt},
      {"a=rtpmap:111 opus/48000/2/1", std::nullopt},
      {"a=rtpmap:96 /90000", std::nullopt},
      {"a=rtpmap: 96 VP8/90000", std::nullopt},
      {"a=rtpmap:96", std::nullopt},
      {"a=rtpmap:96 VP8", std::nullopt},
      {"a=RTPMAP:96 VP8/90000", std::nullopt},
  });
}

TEST(RtcpFbLine, FeedbackTextAsWritten) {
  expect_media_lines({
      {"a=rtcp-fb:96 nack pli", MA::RtcpFb{Pt{96}, "nack pli"}},
      {"a=rtcp-fb:96 transport-cc", MA::RtcpFb{Pt{96}, "transport-cc"}},
      {"a=rtcp-fb:96  goog-remb ", MA::RtcpFb{Pt{96}, " goog-remb "}},
      {"a=rtcp-fb:* nack", std::nullopt},
      {"a=rtcp-fb:96", std::nullopt},
      {"a=rtcp-fb:96 ", std::nullopt},
      {"a=rtcp-fb:96;x nack", std::nullopt},
      {"a=rtcp-fb:200 nack", std::nullopt},
  });
}

// The messages of the numbers, at the number's first character, then the
// entries the line's rewind adds (its first character, "a", the label).
TEST(PayloadLines, ConversionMessages) {
  const std::pair<std::string_view, std::string_view> rtpmap_cases[] = {
      {"a=rtpmap:128 opus/48000", "Mpayload type out of range (0-127): 128"},
      {"a=rtpmap:+0200 opus/48000", "Mpayload type out of range (0-127): 200"},
      {"a=rtpmap:256 opus/48000", "Mnumber too large to fit in target type"},
      {"a=rtpmap:-1 opus/48000", "Minvalid digit found in string"},
      {"a=rtpmap:96 VP8/0", "Mnumber would be zero for non-zero type"},
      {"a=rtpmap:96 VP8/9 ", "Minvalid digit found in string"},
      {"a=rtpmap:96 VP8/4294967296", "Mnumber too large to fit in target type"},
      {"a=rtpmap:111 opus/48000/256", "Mnumber too large to fit in target type"},
  };
  for (const auto& [text, message] : rtpmap_cases) {
    EXPECT_EQ(refusal(detail::kMediaRtpMapLine, text), std::string(message) + " U`a` E`a` Msdp line") << text;
  }
  EXPECT_EQ(refusal(detail::kMediaRtcpFbLine, "a=rtcp-fb:* nack"), "Minvalid digit found in string U`a` E`a` Msdp line");
  const auto reported = run<GrammarErrors>(detail::kMediaRtpMapLine, "a=rtpmap:128 opus/48000");
  ASSERT_TRUE(reported.outcome.is_err_empty());
  EXPECT_EQ(reported.end, 0u);
  EXPECT_EQ(reported.outcome.error().position().offset, 9u);
}

TEST(FmtpLine, ParameterForm) {
  expect_media_lines({
      {"a=fmtp:111 minptime=10;useinbandfec=1", fmtp(111, {param(K::MinPtime, 10), param(K::UseInbandFec, 1)})},
      {"a=fmtp:96 apt=100", fmtp(96, {param(K::Apt, 100)})},
      {"a=fmtp:097 minptime=10", fmtp(97, {param(K::MinPtime, 10)})},
      {"a=fmtp:+97 minptime=10", fmtp(97, {param(K::MinPtime, 10)})},
      {"a=fmtp:111 MINPTIME=10", fmtp(111, {param(K::MinPtime, 10)})},
      {"a=fmtp:98 minptime=10;minptime=20", fmtp(98, {param(K::MinPtime, 10), param(K::MinPtime, 20)})},
      // Separators and blanks.
      {"a=fmtp:111 minptime=10;", fmtp(111, {param(K::MinPtime, 10)})},
      {"a=fmtp:111 minptime=10; ", fmtp(111, {param(K::MinPtime, 10)})},
      {"a=fmtp:111 minptime=10 ", fmtp(111, {param(K::MinPtime, 10)})},
      {"a=fmtp:111 minptime=10 ;useinbandfec=1", fmtp(111, {param(K::MinPtime, 10), param(K::UseInbandFec, 1)})},
      {"a=fmtp:111 minptime=10; useinbandfec=1", fmtp(111, {param(K::MinPtime, 10), param(K::UseInbandFec, 1)})},
      {"a=fmtp:111 minptime=10\t;\tuseinbandfec=1", fmtp(111, {param(K::MinPtime, 10), param(K::UseInbandFec, 1)})},
      {"a=fmtp:111  minptime=10", fmtp(111, {param(K::MinPtime, 10)})},
      {"a=fmtp:111 \tminptime=10", fmtp(111, {param(K::MinPtime, 10)})},
      // A ';' may stand in a key and an '=' in a value.
      {"a=fmtp:111 minptime=10;;useinbandfec=1", fmtp(111, {param(K::MinPtime, 10), param(K::Unknown)})},
      {"a=fmtp:111 x;minptime=10;stereo=1", fmtp(111, {param(K::Unknown), param(K::Stereo, 1)})},
      {"a=fmtp:111 stereo=1=0;minptime=10", fmtp(111, {param(K::Stereo, 0), param(K::MinPtime, 10)})},
      // The H.265 form keeps its triple, and a lone level-id gives no
      // parameter at all: the list may be empty.
      {"a=fmtp:96 profile-id=1;tier-flag=0;level-id=93", fmtp(96, {FormatParam::h265(H265Ptl{1, 0, 93})})},
      {"a=fmtp:96 level-id=93", fmtp(96, {})},
  });
}

TEST(FmtpLine, RedundancyEventRangeAndCatchAllForms) {
  const auto red = [](uint8_t first) { return fmtp(63, {param(K::RedPt, first)}); };
  const auto events = [](uint8_t last) { return fmtp(101, {param(K::EventRange, last)}); };
  const auto raw = [](uint8_t pt) { return fmtp(pt, {param(K::Unknown)}); };
  expect_media_lines({
      {"a=fmtp:63 111/111", red(111)},
      {"a=fmtp:63 111/112", red(111)},
      {"a=fmtp:63 111/111/111", red(111)},
      {"a=fmtp:63 +111/111", red(111)},
      {"a=fmtp:63 0111/111", red(111)},
      {"a=fmtp:63 255/2", red(255)},
      {"a=fmtp:101 0-15", events(15)},
      {"a=fmtp:101 0-015", events(15)},
      {"a=fmtp:101 0-255", events(255)},
      {"a=fmtp:97", raw(97)},
      {"a=fmtp:97 ", raw(97)},
      {"a=fmtp:97 foo bar", raw(97)},
      {"a=fmtp:111 minptime = 10", raw(111)},
      {"a=fmtp:111 =1", raw(111)},
      {"a=fmtp:111 a=", raw(111)},
      {"a=fmtp:111 minptime=10;x", raw(111)},
      {"a=fmtp:111 minptime=10;;", raw(111)},
      {"a=fmtp:63 111", raw(63)},
      {"a=fmtp:63 111/abc", raw(63)},
      {"a=fmtp:63 111/ 112", raw(63)},
      {"a=fmtp:63 111//111", raw(63)},
      {"a=fmtp:63 111/111/", raw(63)},
      {"a=fmtp:63 111/111 ", raw(63)},
      {"a=fmtp:63 300/111", raw(63)},
      {"a=fmtp:101 0-15 ", raw(101)},
      {"a=fmtp:101 0-", raw(101)},
      {"a=fmtp:101 0-256", raw(101)},
      {"a=fmtp:101 1-15", raw(101)},
      {"a=fmtp:101 0-15,16", raw(101)},
      // Only a bad payload type or a broken line end refuses all four.
      {"a=fmtp:128 x", std::nullopt},
      {"a=fmtp:abc x", std::nullopt},
      {"a=fmtp: 97 x", std::nullopt},
      {"a=fmtp:111\tminptime=10", std::nullopt},
      {"a=FMTP:97 x", std::nullopt},
  });
}

// A CR not followed by LF refuses every form at the line end, and then the
// whole choice: the record is the line end's.
TEST(FmtpLine, BrokenLineEnd) {
  const std::string_view text = "a=fmtp:97 minptime=10\rx";
  EXPECT_FALSE(in_both_passes(kMediaAttributeLine, text));
  const auto reported = run<GrammarErrors>(kFmtpLine, text);
  ASSERT_TRUE(reported.outcome.is_err_empty());
  EXPECT_EQ(reported.outcome.error().position().offset, 22u);
  EXPECT_TRUE(items_text(reported.outcome.error()).starts_with("U`x` Elf newline")) << items_text(reported.outcome.error());
}

// The key-value list by itself: where it stops and which pairs it took.
TEST(FmtpParamList, PairsAndWhereTheListEnds) {
  using Pairs = std::vector<KeyValue>;
  const struct {
    std::string_view text;
    std::optional<Pairs> pairs;
    size_t end;
  } cases[] = {
      {"minptime=10;useinbandfec=1", Pairs{{"minptime", "10"}, {"useinbandfec", "1"}}, 26},
      {"minptime=10 ; useinbandfec=1", Pairs{{"minptime", "10"}, {"useinbandfec", "1"}}, 28},
      {"minptime=10\t;\tuseinbandfec=1", Pairs{{"minptime", "10"}, {"useinbandfec", "1"}}, 28},
      {"minptime=10;", Pairs{{"minptime", "10"}}, 12},
      {"minptime=10; ", Pairs{{"minptime", "10"}}, 12},
      {"minptime=10 ", Pairs{{"minptime", "10"}}, 11},
      {"minptime=10;;useinbandfec=1", Pairs{{"minptime", "10"}, {";useinbandfec", "1"}}, 27},
      {"x;minptime=10", Pairs{{"x;minptime", "10"}}, 13},
      {"stereo=1=0", Pairs{{"stereo", "1=0"}}, 10},
      {"minptime=10;x", Pairs{{"minptime", "10"}}, 12},
      {"minptime=10;=5", Pairs{{"minptime", "10"}}, 12},
      {"minptime=10;a=", Pairs{{"minptime", "10"}}, 12},
      {"  minptime=10", Pairs{{"minptime", "10"}}, 13},
      {"MinPTime=10", Pairs{{"MinPTime", "10"}}, 11},
      {"clé=été", Pairs{{"clé", "été"}}, 10},
      {"=1", std::nullopt, 0},
      {"a=", std::nullopt, 0},
      {"minptime = 10", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto plain = run<PlainError>(kFmtpParamList, c.text);
    const auto reported = run<GrammarErrors>(kFmtpParamList, c.text);
    EXPECT_EQ(plain.outcome.kind(), reported.outcome.kind()) << c.text;
    ASSERT_EQ(plain.outcome.is_ok(), c.pairs.has_value()) << c.text;
    if (!c.pairs) continue;
    EXPECT_EQ(plain.outcome.value(), *c.pairs) << c.text;
    EXPECT_EQ(reported.outcome.value(), *c.pairs) << c.text;
    EXPECT_EQ(plain.end, c.end) << c.text;
    EXPECT_EQ(reported.end, c.end) << c.text;
  }
  // A key without "=" expects one.
  const auto reported = run<GrammarErrors>(kKeyValuePair, "minptime 10");
  ASSERT_TRUE(reported.outcome.is_err_committed());
  EXPECT_EQ(items_text(reported.outcome.error()), "U` ` E`=`");
}

// What the writer makes of read lines: numbers lose their signs and zeros,
// the redundancy form writes its first payload type twice.
TEST(PayloadLines, WrittenBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a=rtpmap:+096 vp8/+90000", "a=rtpmap:96 VP8/90000\r\n"},
      {"a=rtpmap:111 OPUS/48000/02", "a=rtpmap:111 opus/48000/2\r\n"},
      {"a=rtpmap:96 x-custom/90000", "a=rtpmap:96 unknown/90000\r\n"},
      {"a=rtcp-fb:096 nack  pli", "a=rtcp-fb:96 nack  pli\r\n"},
      {"a=fmtp:111 minptime=10 ; useinbandfec=1;", "a=fmtp:111 minptime=10;useinbandfec=1\r\n"},
      {"a=fmtp:63 111/112", "a=fmtp:63 111/111\r\n"},
      {"a=fmtp:101 0-015", "a=fmtp:101 0-15\r\n"},
  };
  for (const auto& [line, written] : cases) {
    const auto value = in_both_passes(kMediaAttributeLine, line);
    ASSERT_TRUE(value) << line;
    std::string out;
    value->write_line(out);
    EXPECT_EQ(out, written) << line;
    EXPECT_EQ(in_both_passes(kMediaAttributeLine, out), value) << line;
  }
}

}  // namespace
}  // namespace telvo::sdp
