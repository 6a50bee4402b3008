/*
 * Checks, from tables of input and expected result, how codec names and fmtp parameters are read
 * from SDP text and written back. A single key and value go through FormatParam::parse, while
 * parse_fmtp_params takes the whole list of a line and first chooses between two forms. Without
 * tier-flag or level-id it gives one result per pair in line order; with either of them it looks
 * for a profile, tier and level triple and treats the other pairs as a sorted map. The Ptl test
 * pins the value lists that decide which codec family a triple belongs to. The tests share no
 * state, and a failing row does not stop the rows after it.
 */
#include "engine/sdp/fmtp_params.h"

#include <gtest/gtest.h>

#include "engine/sdp/codec.h"

namespace telvo::sdp {
namespace {

using Kind = FormatParam::Kind;

// Reading ignores case but compares the whole name, so a trailing space or an extra letter gives
// Unknown instead of a near match. Null is a kind that can be written but not read: "null" comes
// back as Unknown.
TEST(Codec, NamesReadFoldedAndWholeAndWrittenFromTheTable) {
  struct Case {
    const char* name;
    Codec codec;
  } cases[] = {
      {"OPUS", Codec::Opus}, {"Opus", Codec::Opus},     {"opus", Codec::Opus},     {"opus ", Codec::Unknown},
      {"null", Codec::Unknown}, {"", Codec::Unknown},   {"AMR-WB", Codec::AmrWb},  {"Telephone-Event", Codec::TelephoneEvent},
      {"h265", Codec::H265},   {"av1", Codec::Av1},     {"RED", Codec::Red},       {"rtx", Codec::Rtx},
      {"vp8x", Codec::Unknown},
  };
  // The quotes in the failure text make the empty name and the trailing space in "opus " visible.
  for (const auto& c : cases) EXPECT_EQ(codec_from_name(c.name), c.codec) << '"' << c.name << '"';

  // Writing uses one fixed spelling per kind, whatever case was read: "OPUS" reads as Opus and is
  // written "opus", while PCMU stays in capitals.
  EXPECT_EQ(codec_name(Codec::Unknown), "unknown");
  EXPECT_EQ(codec_name(Codec::Pcmu), "PCMU");
  EXPECT_EQ(codec_name(Codec::Null), "null");
  EXPECT_EQ(codec_name(Codec::Opus), "opus");
  // Every readable kind reads back from the name it is written as.
  for (int i = 0; i < static_cast<int>(Codec::Null); ++i) {
    // The cast relies on the kinds being numbered from 0 without gaps and on the readable ones
    // standing before Null. A codec added after Null would not be tested by this loop.
    const auto codec = static_cast<Codec>(i);
    EXPECT_EQ(codec_from_name(codec_name(codec)), codec) << codec_name(codec);
  }
}

// A value that does not parse gives Unknown, not an error. Only the width of a number is checked,
// not its meaning: apt takes 200, although an RTP payload type has seven bits. For
// profile-level-id, "123456789" needs 33 bits as hex, so it is read again as decimal and fits;
// "4294967296" overflows 32 bits both ways and becomes Unknown. A mode-set becomes a bit mask: "0,
// 2,8" sets bits 0, 2 and 8, which is 1 + 4 + 256 = 261, and a repeated mode sets the same bit
// again.
TEST(FormatParam, ParseOnePair) {
  struct Case {
    const char* key;
    const char* value;
    FormatParam expected;
  } cases[] = {
      // Number syntax: optional '+', digits only, leading zeros fine, width checked.
      {"MinPTime", "10", FormatParam::of(Kind::MinPtime, 10)},
      {"minptime", "+10", FormatParam::of(Kind::MinPtime, 10)},
      {"minptime", "010", FormatParam::of(Kind::MinPtime, 10)},
      {"minptime", "255", FormatParam::of(Kind::MinPtime, 255)},
      {"minptime", "256", FormatParam::of(Kind::Unknown)},
      {"minptime", "-1", FormatParam::of(Kind::Unknown)},
      {"minptime", " 10", FormatParam::of(Kind::Unknown)},
      {"minptime", "", FormatParam::of(Kind::Unknown)},
      {"minptime", "+", FormatParam::of(Kind::Unknown)},
      {"minptime", "++1", FormatParam::of(Kind::Unknown)},
      {"minptime", "0x1", FormatParam::of(Kind::Unknown)},
      // Flags: exactly "1" is true, anything else false, never Unknown.
      {"stereo", "1", FormatParam::of(Kind::Stereo, 1)},
      {"stereo", "true", FormatParam::of(Kind::Stereo, 0)},
      {"stereo", "01", FormatParam::of(Kind::Stereo, 0)},
      {"stereo", "", FormatParam::of(Kind::Stereo, 0)},
      {"USEINBANDFEC", "1", FormatParam::of(Kind::UseInbandFec, 1)},
      {"level-asymmetry-allowed", "1", FormatParam::of(Kind::LevelAsymmetryAllowed, 1)},
      {"octet-align", "1", FormatParam::of(Kind::OctetAlign, 1)},
      // profile-level-id: hex first, decimal when hex overflows 32 bits.
      {"profile-level-id", "42E01F", FormatParam::of(Kind::ProfileLevelId, 0x42E01F)},
      {"profile-level-id", "+1f", FormatParam::of(Kind::ProfileLevelId, 0x1F)},
      {"profile-level-id", "123456789", FormatParam::of(Kind::ProfileLevelId, 123456789)},
      {"profile-level-id", "4294967295", FormatParam::of(Kind::ProfileLevelId, 4294967295u)},
      {"profile-level-id", "4294967296", FormatParam::of(Kind::Unknown)},
      {"profile-level-id", "xyz", FormatParam::of(Kind::Unknown)},
      {"profile-id", "4294967295", FormatParam::of(Kind::ProfileId, 4294967295u)},
      {"profile-id", "4294967296", FormatParam::of(Kind::Unknown)},
      {"sprop-max-don-diff", "32767", FormatParam::of(Kind::SpropMaxDonDiff, 32767)},
      {"sprop-max-don-diff", "32768", FormatParam::of(Kind::Unknown)},
      {"apt", "200", FormatParam::of(Kind::Apt, 200)},
      {"packetization-mode", "1", FormatParam::of(Kind::PacketizationMode, 1)},
      {"level-idx", "5", FormatParam::of(Kind::LevelIdx, 5)},
      // mode-set: comma list of modes 0..8, pieces trimmed, the whole value fails on one bad piece.
      {"mode-set", "0, 2,8", FormatParam::of(Kind::ModeSet, 0b100000101)},
      {"mode-set", "2,2", FormatParam::of(Kind::ModeSet, 0b100)},
      {"mode-set", "\xC2\xA0" "1\t", FormatParam::of(Kind::ModeSet, 0b10)},  // NBSP is Unicode white space
      {"mode-set", "9", FormatParam::of(Kind::Unknown)},
      {"mode-set", "1,,2", FormatParam::of(Kind::Unknown)},
      {"mode-set", "1,", FormatParam::of(Kind::Unknown)},
      {"mode-set", "", FormatParam::of(Kind::Unknown)},
      // AMR-WB options the engine cannot do.
      {"crc", "1", FormatParam::of(Kind::AmrWbUnsupported)},
      {"crc", "0", FormatParam::of(Kind::Unknown)},
      {"robust-sorting", "1", FormatParam::of(Kind::AmrWbUnsupported)},
      {"mode-change-period", "2", FormatParam::of(Kind::AmrWbUnsupported)},
      {"mode-change-period", "1", FormatParam::of(Kind::Unknown)},
      {"interleaving", "0", FormatParam::of(Kind::AmrWbUnsupported)},
      // Keys that only count in the triple, and unknown keys.
      {"tier-flag", "0", FormatParam::of(Kind::Unknown)},
      {"level-id", "93", FormatParam::of(Kind::Unknown)},
      {"x-google-start-bitrate", "800", FormatParam::of(Kind::Unknown)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatParam::parse(c.key, c.value), c.expected) << c.key << "=" << c.value;
  }
}

// A profile-level-id is written in lower-case hex, padded to six digits but never cut: 0x1F
// becomes 00001f, and 123456789 becomes the seven digits 75bcd15, which read back as the same
// number. EventRange and RedPt are written without a key, and the two kinds that hold nothing to
// write give an empty string.
TEST(FormatParam, WriteText) {
  struct Case {
    FormatParam param;
    const char* text;
  } cases[] = {
      {FormatParam::of(Kind::MinPtime, 10), "minptime=10"},
      {FormatParam::of(Kind::Stereo, 0), "stereo=0"},
      {FormatParam::of(Kind::SpropStereo, 1), "sprop-stereo=1"},
      {FormatParam::of(Kind::UseDtx, 1), "usedtx=1"},
      {FormatParam::of(Kind::ProfileLevelId, 0x42E01F), "profile-level-id=42e01f"},
      {FormatParam::of(Kind::ProfileLevelId, 0x1F), "profile-level-id=00001f"},
      {FormatParam::of(Kind::ProfileLevelId, 123456789), "profile-level-id=75bcd15"},
      {FormatParam::of(Kind::ProfileId, 2), "profile-id=2"},
      {FormatParam::of(Kind::Profile, 0), "profile=0"},
      {FormatParam::of(Kind::Tier, 1), "tier=1"},
      {FormatParam::h265({1, 0, 93}), "profile-id=1;tier-flag=0;level-id=93"},
      {FormatParam::h266({17, 1, 255}), "profile-id=17;tier-flag=1;level-id=255"},
      {FormatParam::of(Kind::EventRange, 16), "0-16"},
      {FormatParam::of(Kind::RedPt, 111), "111/111"},
      {FormatParam::of(Kind::ModeSet, 0b100000101), "mode-set=0,2,8"},
      {FormatParam::of(Kind::ModeSet, 0xFE00), "mode-set="},  // bits 9..15 are not modes
      {FormatParam::of(Kind::ModeSet, 0), "mode-set="},
      {FormatParam::of(Kind::Apt, 96), "apt=96"},
      {FormatParam::of(Kind::AmrWbUnsupported), ""},
      {FormatParam::of(Kind::Unknown), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.param.text(), c.text);
}

// Each refusal for H.265 changes one number to a value outside its list: first the profile, then
// the tier, then the level. Profile 1 with tier 0 is valid in both families, so the level tells
// them apart: 93 is taken by H.265 alone and 51 by H.266 alone. A level present in both lists
// would make such a triple ambiguous.
TEST(Ptl, FromValuesAcceptsOnlyListedValues) {
  EXPECT_EQ(H265Ptl::from_values(11, 1, 186), (H265Ptl{11, 1, 186}));
  EXPECT_FALSE(H265Ptl::from_values(12, 0, 93));
  EXPECT_FALSE(H265Ptl::from_values(1, 2, 93));
  EXPECT_FALSE(H265Ptl::from_values(1, 0, 51));  // an H.266 level
  EXPECT_EQ(H266Ptl::from_values(113, 0, 16), (H266Ptl{113, 0, 16}));
  EXPECT_FALSE(H266Ptl::from_values(2, 0, 51));
  EXPECT_FALSE(H266Ptl::from_values(1, 0, 93));  // an H.265 level
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// In the triple form the three keys never give parameters of their own, even when no triple
// results. Take minptime=10, minptime=20, tier-flag=0: the tier-flag selects the form, the missing
// profile and level leave no triple, and the later minptime replaces the earlier, so only MinPtime
// 20 remains. The numbers follow the usual syntax, which is why "+0" and "093" still make a triple
// while "930" does not fit in 8 bits.
TEST(ParseFmtpParams, KeyValueLists) {
  struct Case {
    const char* what;
    Pairs pairs;
    std::vector<FormatParam> expected;
  } cases[] = {
      {"plain list keeps line order, repeats and Unknowns",
       {{"minptime", "10"}, {"foo", "1"}, {"minptime", "20"}, {"useinbandfec", "1"}},
       {FormatParam::of(Kind::MinPtime, 10), FormatParam::of(Kind::Unknown), FormatParam::of(Kind::MinPtime, 20),
        FormatParam::of(Kind::UseInbandFec, 1)}},
      {"empty list", {}, {}},
      {"profile-id alone is ProfileId", {{"profile-id", "2"}}, {FormatParam::of(Kind::ProfileId, 2)}},
      {"H.265 triple", {{"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "93"}}, {FormatParam::h265({1, 0, 93})}},
      {"H.266 triple", {{"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "51"}}, {FormatParam::h266({1, 0, 51})}},
      {"keys fold before the form is chosen",
       {{"Profile-ID", "1"}, {"TIER-FLAG", "+0"}, {"Level-Id", "093"}},
       {FormatParam::h265({1, 0, 93})}},
      {"no family takes the numbers: no triple, nothing for the three keys",
       {{"profile-id", "2"}, {"tier-flag", "0"}, {"level-id", "51"}},
       {}},
      {"bad tier", {{"profile-id", "1"}, {"tier-flag", "2"}, {"level-id", "93"}}, {}},
      {"value not an 8-bit number", {{"profile-id", "1"}, {"tier-flag", "0"}, {"level-id", "930"}}, {}},
      {"level-id alone gives nothing", {{"level-id", "93"}}, {}},
      {"later pair wins in the triple form", {{"minptime", "10"}, {"minptime", "20"}, {"tier-flag", "0"}},
       {FormatParam::of(Kind::MinPtime, 20)}},
      {"triple first, then the rest in ascending key order",
       {{"sprop-max-don-diff", "5"}, {"level-id", "93"}, {"apt", "96"}, {"profile-id", "1"}, {"tier-flag", "1"}},
       {FormatParam::h265({1, 1, 93}), FormatParam::of(Kind::Apt, 96), FormatParam::of(Kind::SpropMaxDonDiff, 5)}},
  };
  // Vectors compare element by element, so this also checks the order and number of the results.
  for (auto& c : cases) EXPECT_EQ(parse_fmtp_params(c.pairs), c.expected) << c.what;
}

}  // namespace
}  // namespace telvo::sdp
