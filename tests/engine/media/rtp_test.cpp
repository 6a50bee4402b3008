/*
 * Checks RTP wire formats at byte level: header extensions in their one-byte and two-byte forms,
 * the fixed header with CSRCs, padding, RED blocks and the RTX payload. An ExtensionMap ties wire
 * ids to extension kinds; writers take an ExtensionValues through it and parsers fill one through
 * it. Literal bytes pin the layout itself, while round trips show that writer and reader agree.
 * The tests share no state: each builds its own maps, values and buffers.
 */
#include <gtest/gtest.h>

#include "engine/media/rtp/extension_codec.h"
#include "engine/media/rtp/extension_map.h"
#include "engine/media/rtp/red.h"
#include "engine/media/rtp/rtp_header.h"

namespace telvo::media {
namespace {

using Kind = sdp::Extension::Kind;
using namespace std::chrono_literals;

ExtensionMap map_of(std::initializer_list<std::pair<uint8_t, Kind>> entries) {
  ExtensionMap map;
  for (auto [id, kind] : entries) map.set(id, sdp::Extension(kind));
  return map;
}

// Starts from empty values, so a field that is set afterwards came from this block. The block is
// the element data alone, without the four-byte head that carries the profile and the length.
ExtensionValues parse(const ExtensionMap& map, uint16_t profile, std::vector<uint8_t> block) {
  ExtensionValues values;
  map.parse(block, profile, values);
  return values;
}

TEST(ExtensionMap, OneByteElementsAndTheirEdges) {
  // One byte of value where abs-send-time needs three: nothing is read.
  EXPECT_FALSE(parse(map_of({{1, Kind::AbsSendTime}}), kOneByteProfile, {0x10, 0xAA, 0, 0}).abs_send_time);
  // 0x10 is id 1 in the high nibble and length 0 in the low one. The nibble holds the length minus
  // one, so one value byte follows, 0xAA.
  EXPECT_EQ(parse(map_of({{1, Kind::VideoContentType}}), kOneByteProfile, {0x10, 0xAA, 0, 0}).video_content_type,
            0xAA);
  // Id 15 ends the block although a valid element follows.
  EXPECT_FALSE(
      parse(map_of({{1, Kind::VideoContentType}}), kOneByteProfile, {0xF0, 0x10, 0xAA, 0}).video_content_type);
  // Padding bytes between elements are skipped.
  auto v = parse(map_of({{1, Kind::SsrcAudioLevel}, {2, Kind::TransportWideCc}}), kOneByteProfile,
                 {0x10, 0x9E, 0x00, 0x21, 0x12, 0x34, 0, 0});
  // 0x9E has its top bit set for voice activity, and the low seven bits are 30, read as -30. After
  // the skipped zero, 0x21 is id 2 with two bytes, 0x1234.
  EXPECT_EQ(v.audio_level, -30);
  EXPECT_EQ(v.voice_activity, true);
  EXPECT_EQ(v.transport_cc, 0x1234);
  // An element longer than the block stops parsing, keeping what was read.
  auto cut = parse(map_of({{1, Kind::SsrcAudioLevel}, {2, Kind::Toffset}}), kOneByteProfile, {0x10, 0x05, 0x23, 0x01});
  // 0x05 has the top bit clear, so the level is -5. 0x23 then announces four bytes for id 2 while
  // one is left.
  EXPECT_EQ(cut.audio_level, -5);
  EXPECT_FALSE(cut.toffset);
  // Any other profile is skipped.
  EXPECT_FALSE(parse(map_of({{1, Kind::VideoContentType}}), 0x1234, {0x10, 0xAA, 0, 0}).video_content_type);
}

TEST(ExtensionMap, TwoByteElementsAndIdsOutsideTheMap) {
  const auto map = map_of({{1, Kind::Mid}, {16, Kind::VideoOrientation}});
  // Profile 0x100X, any application bits.
  auto v = parse(map, 0x1003, {0x01, 0x00, 0x11, 0x01, 0x03, 0x10, 0x01, 0x02});
  // Two-byte elements give the id and the plain length a byte each, so {0x01, 0x00} is id 1 with
  // no value at all. An unmapped id is stepped over by its length, which keeps the next element
  // aligned.
  EXPECT_EQ(v.mid, Mid::from_text(""));  // a zero-length mid is empty text
  EXPECT_EQ(v.video_orientation, 2);      // id 17 skipped, id 16 read
  // Ids outside 1..16 never index the map.
  ExtensionMap far;
  // Setting an id outside the range is silently ignored, so callers can pass on ids from a peer as
  // they come.
  for (uint8_t id : {0, 16, 17, 255}) far.set(id, sdp::Extension(Kind::Toffset));
  EXPECT_NE(far.slot(16), nullptr);
  EXPECT_EQ(far.slot(0), nullptr);
  EXPECT_EQ(far.slot(17), nullptr);
  EXPECT_EQ(far.slot(255), nullptr);
}

TEST(ExtensionMap, TwoByteFormWhenIdsOrKindsNeedIt) {
  ExtensionValues none;
  // 14 is the highest id the one-byte form can carry, because 15 ends the block there.
  EXPECT_FALSE(map_of({{1, Kind::Mid}, {14, Kind::Toffset}}).needs_two_byte_form(none));
  EXPECT_TRUE(map_of({{15, Kind::Toffset}}).needs_two_byte_form(none));
  // The values are empty here, so the mapped kind alone decides. A color space can take 28 bytes,
  // more than the 16 a one-byte element holds.
  EXPECT_TRUE(map_of({{3, Kind::ColorSpace}}).needs_two_byte_form(none));
  ExtensionMap unknown;
  unknown.set(4, sdp::Extension::from_uri("urn:example:x"));
  EXPECT_FALSE(unknown.needs_two_byte_form(none));
  EXPECT_TRUE(unknown.contains(sdp::Extension::from_uri("urn:example:x")));
  EXPECT_FALSE(unknown.contains(sdp::Extension::from_uri("urn:example:y")));
  // An SDP-only unknown extension is neither audio nor video, nor read.
  EXPECT_TRUE(unknown.iter_filtered(true).empty());
  EXPECT_NO_FATAL_FAILURE(parse(unknown, kOneByteProfile, {0x40, 0x01, 0, 0}));
}

TEST(ExtensionMap, WriteThenParseRoundTrip) {
  const auto map = map_of({{1, Kind::SsrcAudioLevel}, {2, Kind::TransportWideCc}, {3, Kind::Mid},
                           {4, Kind::PlayoutDelay}, {5, Kind::VideoTiming}, {6, Kind::AbsCaptureTime}});
  ExtensionValues values;
  values.audio_level = -30;
  values.voice_activity = true;
  values.transport_cc = 777;
  values.mid = Mid::from_text("audio");
  // 4095 is the largest number twelve bits hold, so the upper delay is tested at the limit of its
  // field.
  values.playout_delay = PlayoutDelay{MediaTime{10, Frequency{100}}, MediaTime{4095, Frequency{100}}};
  values.video_timing = VideoTiming{1, {2, 3, 4, 5}};
  values.abs_capture_time = 1'700'000'000s + 250ms;
  values.abs_capture_clock_offset = -12345;
  // Ids 1 to 6 and these value sizes fit both forms, so the same map and values must survive
  // either one.
  for (bool two_byte : {false, true}) {
    std::vector<uint8_t> block;
    map.write(values, two_byte, block);
    ASSERT_EQ(block.size() % 4, 0u);
    const uint16_t profile = static_cast<uint16_t>((block[0] << 8) | block[1]);
    EXPECT_EQ(profile, two_byte ? kTwoByteProfile : kOneByteProfile);
    // The length field counts 32-bit words and leaves out the four-byte head, which is why the
    // block has to be padded to a multiple of four.
    EXPECT_EQ(size_t((block[2] << 8) | block[3]) * 4, block.size() - 4);
    auto back = parse(map, profile, std::vector<uint8_t>(block.begin() + 4, block.end()));
    EXPECT_EQ(back.audio_level, -30);
    EXPECT_EQ(back.voice_activity, true);
    EXPECT_EQ(back.transport_cc, 777);
    EXPECT_EQ(back.mid, values.mid);
    EXPECT_EQ(back.playout_delay, values.playout_delay);
    EXPECT_EQ(back.video_timing, values.video_timing);
    // The capture time travels as a binary fraction of a second, so the conversion may round and
    // the comparison allows a microsecond. The clock offset has to come back exactly.
    EXPECT_LT(std::chrono::abs(*back.abs_capture_time - *values.abs_capture_time), 1us);
    EXPECT_EQ(back.abs_capture_clock_offset, -12345);
  }
  ExtensionValues nothing;
  std::vector<uint8_t> empty;
  // With no value to send, not even the four-byte head is written.
  map.write(nothing, false, empty);
  EXPECT_TRUE(empty.empty());
}

// A length nibble of 0 already means one byte, so the one-byte form has no way to express an empty
// value.
TEST(ExtensionMap, OneByteFormSkipsEmptyMidAndRid) {
  ExtensionMap map;
  map.set(4, sdp::Extension(Kind::Mid));
  map.set(10, sdp::Extension(Kind::RtpStreamId));
  map.set(3, sdp::Extension(Kind::TransportWideCc));
  ExtensionValues values;
  values.mid = Mid::from_text("");
  values.rid = Rid::from_text("");
  values.transport_cc = 5;
  std::vector<uint8_t> block;
  map.write(values, false, block);
  // Only transport-cc is written: head, one element of 3 bytes, one pad.
  EXPECT_EQ(block, (std::vector<uint8_t>{0xBE, 0xDE, 0x00, 0x01, 0x31, 0x00, 0x05, 0x00}));
  // The empty mid and rid are still set, yet they must not cause a head with no elements behind
  // it.
  values.transport_cc.reset();
  std::vector<uint8_t> none;
  map.write(values, false, none);
  EXPECT_TRUE(none.empty());
}

TEST(ExtensionMap, LockAndSwap) {
  ExtensionMap map;
  map.set(2, sdp::Extension(Kind::AbsSendTime));
  map.set(3, sdp::Extension(Kind::TransportWideCc));
  EXPECT_EQ(map.id_of(sdp::Extension(Kind::TransportWideCc)), uint8_t{3});
  map.lock(3);
  // Slot 7 is empty, so the swap amounts to a move. The lock has to travel with the extension
  // instead of staying on the old id.
  map.swap_slots(3, 7);
  EXPECT_EQ(map.id_of(sdp::Extension(Kind::TransportWideCc)), uint8_t{7});
  EXPECT_TRUE(map.is_locked(7));
  EXPECT_FALSE(map.is_locked(3));
  map.set(7, sdp::Extension(Kind::Mid));  // a new extension starts unlocked
  EXPECT_FALSE(map.is_locked(7));
}

TEST(ExtensionCodec, ValueForms) {
  ExtensionValues v;
  read_extension_value(Kind::AbsSendTime, std::vector<uint8_t>{0x06, 0x00, 0x00}, v);
  // The 24-bit value counts seconds with 18 fractional bits: 0x060000 / 2^18 = 393216 / 262144 =
  // 1.5 s.
  EXPECT_EQ(v.abs_send_time, beginning_of_time() + 1500ms);
  read_extension_value(Kind::ColorSpace, std::vector<uint8_t>{1, 2, 3, 0x2D}, v);
  ASSERT_TRUE(v.color_space);
  // 0x2D is 00 10 11 01 in bits: range 2, horizontal siting 3, vertical siting 1.
  EXPECT_EQ(v.color_space->range, 2);
  EXPECT_EQ(v.color_space->horizontal_chroma_siting, 3);
  EXPECT_EQ(v.color_space->vertical_chroma_siting, 1);
  ExtensionValues bad;
  read_extension_value(Kind::ColorSpace, std::vector<uint8_t>{1, 2, 3, 4, 5}, bad);  // neither 4 nor 28
  read_extension_value(Kind::RtpStreamId, std::vector<uint8_t>{0xFF, 0xFE}, bad);   // not UTF-8
  EXPECT_FALSE(bad.color_space);
  EXPECT_FALSE(bad.rid);
  // Audio level is written only with voice activity.
  ExtensionValues level;
  level.audio_level = -10;
  EXPECT_FALSE(write_extension_value(Kind::SsrcAudioLevel, level));
  level.voice_activity = false;
  // With voice activity false the top bit stays clear, and -10 is sent as its magnitude, 0x0A.
  EXPECT_EQ(write_extension_value(Kind::SsrcAudioLevel, level), (std::vector<uint8_t>{0x0A}));
}

TEST(RtpHeader, WriteAndParse) {
  const auto map = map_of({{3, Kind::TransportWideCc}});
  RtpHeader h;
  h.marker = true;
  h.payload_type = Pt{111};
  h.sequence_number = 65535;
  h.timestamp = 0xDEADBEEF;
  h.ssrc = Ssrc{42};
  h.csrc_count = 2;
  h.csrc[0] = 7;
  h.csrc[1] = 8;
  h.ext_vals.transport_cc = 9;
  std::vector<uint8_t> out;
  const size_t length = h.write_to(out, map);
  // 12 fixed bytes, two CSRCs of 4, and 8 for the extension: a 4-byte head, a 3-byte transport-cc
  // element and one pad byte.
  EXPECT_EQ(length, 12u + 8u + 8u);
  auto back = RtpHeader::parse(out, map);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->marker && back->has_extension);
  EXPECT_EQ(back->payload_type, Pt{111});
  EXPECT_EQ(back->sequence_number, 65535);
  EXPECT_EQ(back->timestamp, 0xDEADBEEF);
  EXPECT_EQ(back->csrc[1], 8u);
  EXPECT_EQ(back->header_length, length);
  EXPECT_EQ(back->ext_vals.transport_cc, 9);

  // One byte short of the fixed header.
  EXPECT_FALSE(RtpHeader::parse(std::span(out).first(11), map));
  auto v1 = out;
  // Puts version 1 in the top two bits and keeps the other six, so the version is the sole reason
  // to refuse the packet.
  v1[0] = 0x40 | (v1[0] & 0x3F);
  EXPECT_FALSE(RtpHeader::parse(v1, map));
  EXPECT_FALSE(RtpHeader::parse(std::span(out).first(16), map));  // CSRCs cut off
}

TEST(RtpPadding, RoundsToSixteen) {
  // Requests round up to a multiple of 16, but the count must fit in one byte: 250 would round to
  // 256, so it becomes 240, the largest multiple that fits.
  for (auto [requested, pad] : {std::pair{1, 16}, {16, 16}, {17, 32}, {250, 240}}) {
    std::vector<uint8_t> packet(12, 0);
    packet[0] = 0x80;
    EXPECT_EQ(rtp_write_padding(packet, 12, static_cast<uint8_t>(requested)), size_t(pad));
    EXPECT_EQ(packet.size(), 12u + pad);
    // The last byte counts the padding including itself, and bit 0x20 of the first byte tells the
    // receiver to look for it.
    EXPECT_EQ(packet.back(), pad);
    EXPECT_EQ(packet[0] & 0x20, 0x20);
  }
}

TEST(Red, SplitTable) {
  // 111 has its top bit clear, which marks the last header; what follows is the primary data.
  const std::vector<uint8_t> primary_only = {111, 'p', 'q'};
  auto plain = split_red_blocks(primary_only, Pt{111});
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->redundant.empty());
  EXPECT_EQ(plain->primary.size(), 2u);
  // The same bytes are refused when the primary block's payload type is not the expected one.
  EXPECT_FALSE(split_red_blocks(primary_only, Pt{96}));

  const std::vector<uint8_t> a = {1, 2, 3}, b = {4};
  const RedBlock blocks[] = {{a, 960, Pt{111}}, {b, 480, Pt{111}}};
  const std::vector<uint8_t> primary = {9, 9};
  auto red = write_red_payload(blocks, Pt{111}, primary);
  auto split = split_red_blocks(red, Pt{111});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->redundant.size(), 2u);
  EXPECT_EQ(split->redundant[0].timestamp_offset, 960);
  EXPECT_EQ(split->redundant[0].data.size(), 3u);
  EXPECT_EQ(split->redundant[1].data[0], 4);
  EXPECT_EQ(std::vector<uint8_t>(split->primary.begin(), split->primary.end()), primary);
  // The headers alone take 4 + 4 + 1 = 9 bytes, so six bytes end within the second one.
  EXPECT_FALSE(split_red_blocks(std::span(red).first(6), Pt{111}));  // block past the end

  std::vector<uint8_t> many;
  // 0xEF is 111 with the top bit set, meaning another header follows. Offset and length are zero,
  // so these blocks need no data and the refusal cannot come from a block running past the end.
  for (int i = 0; i < 33; ++i) many.insert(many.end(), {0xEF, 0, 0, 0});
  many.push_back(111);
  EXPECT_FALSE(split_red_blocks(many, Pt{111}));
}

TEST(Rtx, PayloadForm) {
  const std::vector<uint8_t> payload = {1, 2, 3};
  // The payload starts with the original sequence number in two bytes, so a single byte cannot be
  // parsed.
  auto rtx = rtx_payload(0xABCD, payload);
  auto back = parse_rtx_payload(rtx);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, 0xABCD);
  EXPECT_EQ(back->second.size(), 3u);
  EXPECT_FALSE(parse_rtx_payload(std::vector<uint8_t>{1}));
}

}  // namespace
}  // namespace telvo::media
