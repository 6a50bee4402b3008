/*
 * Pins the plain value types of the SDP model without a session or a parser: their texts, their
 * equality and what each lookup picks. Values that match no fixed kind carry their own text, so
 * two unknown ones differ when their texts do. The index checks tie the attribute variants to
 * their declared order, so an alternative inserted in front of a checked one shows up here.
 */
#include "engine/sdp/model.h"

#include <gtest/gtest.h>

namespace telvo::sdp {
namespace {

TEST(MediaType, TextAndDebugText) {
  EXPECT_EQ(MediaType::audio().text(), "audio");
  EXPECT_EQ(MediaType::application().debug_text(), "Application");
  EXPECT_EQ(MediaType::unknown("abc").text(), "abc");
  EXPECT_EQ(MediaType::unknown("abc").debug_text(), "Unknown(\"abc\")");
  EXPECT_EQ(MediaType::unknown("a\"b\\c\n\x01").debug_text(), "Unknown(\"a\\\"b\\\\c\\n\\u{1}\")");
  EXPECT_NE(MediaType::unknown("x"), MediaType::unknown("y"));
}

TEST(SdpError, Display) {
  EXPECT_EQ(SdpError::inconsistent("x").display(), "SDP inconsistent: x");
  EXPECT_EQ(SdpError::parse_error("y").display(), "SDP parse: y");
}

TEST(MediaLine, MidIsTheFirstMidAttribute) {
  MediaLine line;
  // The leading RtcpMux makes the lookup skip other kinds, and the two mids tell a first match
  // from a last one.
  line.attrs = {MediaAttribute::RtcpMux{}, MediaAttribute::Mid{Mid::from_text("a")},
                MediaAttribute::Mid{Mid::from_text("b")}};
  EXPECT_EQ(line.mid(), Mid::from_text("a"));
}

TEST(MediaLineDeathTest, MidMissingStops) {
  MediaLine line;
  line.attrs = {MediaAttribute::RtcpMux{}};
  EXPECT_DEATH(line.mid(), "missing a=mid");
}

TEST(Extension, UriTableBothWaysAndEquality) {
  const Extension twcc = Extension::from_uri("http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01");
  EXPECT_EQ(twcc.kind(), Extension::Kind::TransportWideCc);
  EXPECT_EQ(Extension(Extension::Kind::Mid).as_uri(), "urn:ietf:params:rtp-hdrext:sdes:mid");
  EXPECT_EQ(Extension(Extension::Kind::AbsSendTime).as_uri(),
            "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time");
  // Every fixed kind reads back from its own URI.
  for (int i = 0; i < static_cast<int>(Extension::Kind::UnknownUri); ++i) {
    // The loop bound is UnknownUri itself, so a fixed kind declared after it would not be covered.
    // Two kinds sharing one URI would fail here, as only one could read back.
    const Extension ext(static_cast<Extension::Kind>(i));
    EXPECT_EQ(Extension::from_uri(ext.as_uri()), ext) << ext.as_uri();
  }
  // Matching is exact and case-sensitive; anything else keeps its text.
  const Extension upper = Extension::from_uri("URN:IETF:PARAMS:RTP-HDREXT:SDES:MID");
  EXPECT_EQ(upper.kind(), Extension::Kind::UnknownUri);
  EXPECT_EQ(upper.as_uri(), "URN:IETF:PARAMS:RTP-HDREXT:SDES:MID");
  EXPECT_EQ(Extension::from_uri("urn:x"), Extension::from_uri("urn:x"));
  EXPECT_NE(Extension::from_uri("urn:x"), Extension::from_uri("urn:y"));
  EXPECT_NE(upper, Extension(Extension::Kind::Mid));
}

TEST(Fingerprint, HashKindAndHex) {
  EXPECT_EQ(fingerprint_hash_kind("SHA-256"), 0);
  EXPECT_EQ(fingerprint_hash_kind("sha-1"), 1);
  // A name that merely starts with a known one must not match: the extra 6 makes it 2, as for
  // sha-512.
  EXPECT_EQ(fingerprint_hash_kind("sha-2566"), 2);
  EXPECT_EQ(fingerprint_hash_kind("sha-512"), 2);
  // Each byte takes two uppercase digits, so 0x01 prints as 01, with colons only between bytes.
  EXPECT_EQ((Fingerprint{"sha-256", {0xAB, 0x01, 0xFF}}).fmt_hex(), "AB:01:FF");
  EXPECT_EQ((Fingerprint{"sha-256", {}}).fmt_hex(), "");
}

TEST(Direction, SelectsItsAttribute) {
  EXPECT_EQ(direction_attribute(Direction::SendOnly), MediaAttribute(MediaAttribute::SendOnly{}));
  EXPECT_EQ(direction_attribute(Direction::RecvOnly), MediaAttribute(MediaAttribute::RecvOnly{}));
  EXPECT_EQ(direction_attribute(Direction::SendRecv), MediaAttribute(MediaAttribute::SendRecv{}));
  EXPECT_EQ(direction_attribute(Direction::Inactive), MediaAttribute(MediaAttribute::Inactive{}));
  // Kind numbers follow the declared order.
  EXPECT_EQ(MediaAttribute(MediaAttribute::RecvOnly{}).value.index(), 11u);
  EXPECT_EQ(MediaAttribute(MediaAttribute::Unrecognised{}).value.index(), 28u);
  EXPECT_EQ(SessionAttribute(SessionAttribute::Unrecognised{}).value.index(), 11u);
}

}  // namespace
}  // namespace telvo::sdp
