// The payload formats' worked cases: exact payload bytes for the cases
// where the layout matters, the faults around parameter sets and fragment
// buffers, and every depacketizer error text.
#include <gtest/gtest.h>

#include "tests/engine/media/codec_helpers.h"

namespace telvo::media {
namespace {

using namespace test;
using sdp::Codec;
using EK = PacketError::Kind;

// A failed call is recorded as a test failure with its error text, then an empty list is returned
// so the test keeps running. Callers that index the result must check its size first. Tests that
// expect an error call p.packetize themselves.
Payloads packetize(Packetizer& p, size_t budget, const Bytes& frame) {
  auto r = p.packetize(budget, frame);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r.value_or(Payloads{});
}

std::vector<size_t> sizes(const Payloads& payloads) {
  std::vector<size_t> out;
  for (const auto& p : payloads) out.push_back(p.size());
  return out;
}

TEST(AudioPacketizer, OpusSplitsAtTheBudget) {
  // The split is greedy: two full payloads and the 500-byte remainder, not three even parts.
  auto p = packetizer_of(params_of(Codec::Opus, 48000));
  EXPECT_EQ(sizes(packetize(p, 1000, body(2500))), (std::vector<size_t>{1000, 1000, 500}));
}

TEST(AudioPacketizer, EmptyFrameOrZeroBudgetGivesNothingExceptForNull) {
  // Nothing to send is a success with an empty list, not an error: the packetize helper would fail
  // the test on an error.
  for (Codec codec : {Codec::Opus, Codec::Pcmu, Codec::G722, Codec::Cn, Codec::TelephoneEvent, Codec::AmrWb,
                      Codec::H264, Codec::H265, Codec::H266, Codec::Vp8, Codec::Vp9, Codec::Av1}) {
    SCOPED_TRACE(sdp::codec_name(codec));
    auto p = packetizer_of(params_of(codec));
    EXPECT_TRUE(packetize(p, 1200, {}).empty());
    EXPECT_TRUE(packetize(p, 0, body(10)).empty());
  }
  // Null ignores the budget and never splits: an empty frame still gives one empty payload, and
  // 3000 bytes pass whole under a budget of 10.
  auto null = packetizer_of(params_of(Codec::Null));
  EXPECT_EQ(packetize(null, 0, {}), Payloads{Bytes{}});
  EXPECT_EQ(sizes(packetize(null, 10, body(3000))), std::vector<size_t>{3000});
}

TEST(AudioPacketizer, ComfortNoiseAndTelephoneEventMustFitOnePayload) {
  for (Codec codec : {Codec::Cn, Codec::TelephoneEvent}) {
    auto p = packetizer_of(params_of(codec, 8000));
    // The budget is inclusive: 4 bytes fit in 4. One byte less gives an error rather than a split,
    // since half a report or noise descriptor would mean nothing to the receiver.
    EXPECT_EQ(sizes(packetize(p, 4, body(4))), std::vector<size_t>{4});
    auto r = p.packetize(3, body(4));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "Payload exceeds the MTU");
  }
}

TEST(AudioPacketizer, G722RunsAtAnRtpClockOf8000) {
  // G.722 samples at 16 kHz but its RTP clock is 8000 by long-standing convention, so the 16000 in
  // the parameters must be overridden. The Opus line shows that other clocks pass through.
  EXPECT_EQ(packetizer_of(params_of(Codec::G722, 16000)).clock_rate(), 8000u);
  EXPECT_EQ(packetizer_of(params_of(Codec::Opus, 48000)).clock_rate(), 48000u);
}

// AMR-WB storage frames of each type: header byte, then the speech bits.
Bytes amr_frame(unsigned ft, size_t length, bool quality = true) {
  // The length counts the header byte and must be at least 1. It is not checked against the type,
  // so tests can build frames of the wrong length on purpose. Type 9 with good quality gives 9 <<
  // 3 | 4 = 0x4C.
  Bytes f = body(length);
  f[0] = static_cast<uint8_t>(ft << 3 | (quality ? 0x04 : 0));
  // Unused low bits of the last byte are zero in storage form.
  static constexpr unsigned kBits[16] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40, 0, 0, 0, 0, 0, 0};
  // Type 2 has 253 bits, 5 of them in the last byte, so its low 3 bits are cleared. The
  // bandwidth-efficient form carries just the speech bits, so leftover filler there would break
  // the round-trip comparison. The length test keeps the mask off the header of a one-byte frame.
  if (const unsigned bits = kBits[ft % 16]; bits % 8 != 0 && length > 1) {
    f.back() = static_cast<uint8_t>(f.back() & (0xFF << (8 - bits % 8)));
  }
  return f;
}

TEST(AmrWb, FrameLengthMustMatchTheFrameType) {
  auto params = params_of(Codec::AmrWb, 16000);
  auto p = packetizer_of(params);
  EXPECT_EQ(packetize(p, 1200, amr_frame(2, 33)).size(), 1u);
  // Type 2 needs 1 + 32 = 33 bytes, so one byte less and one more both fail. Types 10 and 13 are
  // refused even as a bare header.
  for (const auto& bad : {amr_frame(2, 32), amr_frame(2, 34), amr_frame(10, 1), amr_frame(13, 1)}) {
    auto r = p.packetize(1200, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "AMR-WB corrupted packet");
  }
  // Type 15 is also a bare header, but it is accepted and yields no payload.
  EXPECT_TRUE(packetize(p, 1200, amr_frame(15, 1)).empty());
  // FT 2: 10 header bits + 253 speech bits = 33 bytes bandwidth-efficient.
  EXPECT_FALSE(p.packetize(32, amr_frame(2, 33)).has_value());
  EXPECT_EQ(sizes(packetize(p, 33, amr_frame(2, 33))), std::vector<size_t>{33});
}

TEST(AmrWb, BothFormsRoundTripEveryFrameType) {
  // Each length is the header byte plus the speech bits rounded up to bytes: type 0 has 132 bits,
  // so 17 + 1 = 18, and type 9 has 40 bits, so 5 + 1 = 6.
  static constexpr size_t kLengths[] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6};
  for (bool octet_align : {false, true}) {
    auto params = params_of(Codec::AmrWb, 16000);
    params.format.octet_align = octet_align;
    auto p = packetizer_of(params);
    auto d = Depacketizer::make(params);
    for (unsigned ft = 0; ft < 10; ++ft) {
      SCOPED_TRACE(testing::Message() << "octet_align " << octet_align << " ft " << ft);
      // Even types are sent with the quality bit set and odd ones with it clear, so that both
      // values are seen to survive the trip.
      const Bytes frame = amr_frame(ft, kLengths[ft], ft % 2 == 0);
      auto payloads = packetize(p, 1200, frame);
      ASSERT_EQ(payloads.size(), 1u);
      if (octet_align) {
        // The octet-aligned form puts one byte with CMR 1111 in its high half ahead of the frame,
        // which explains the one extra byte.
        EXPECT_EQ(payloads[0][0], 0xF0);
        EXPECT_EQ(payloads[0].size(), frame.size() + 1);
      }
      auto got = depacketize_all(d, payloads);
      ASSERT_FALSE(got.error) << got.error->text();
      EXPECT_EQ(got.frame, frame);
    }
  }
}

TEST(AmrWb, BandwidthEfficientHeaderBits) {
  auto p = packetizer_of(params_of(Codec::AmrWb, 16000));
  // FT 9 (SID), Q 1: CMR 1111, F 0, FT 1001, Q 1, then 40 speech bits.
  Bytes frame = {0x4C, 0xAB, 0xCD, 0xEF, 0x12, 0x34};
  auto payloads = packetize(p, 100, frame);
  ASSERT_EQ(payloads.size(), 1u);
  // The 10 header bits 1111 0100 11 shift the speech by two bits: 0xF4, then 11 with the top six
  // bits of 0xAB gives 0xEA, and so on. 50 bits need 7 bytes, and the last holds the final two
  // speech bits, both 0, plus padding.
  EXPECT_EQ(payloads[0], (Bytes{0xF4, 0xEA, 0xF3, 0x7B, 0xC4, 0x8D, 0x00}));
}

// --- H.264 ---

const Bytes kSps = nal({0x67, 0x42, 0x00}, 10);
const Bytes kPps = nal({0x68, 0xCE}, 4);

TEST(H264Packetizer, ParameterSetsGoInOneStapAAheadOfTheIdr) {
  auto p = packetizer_of(params_of(Codec::H264));
  const Bytes idr = nal({0x65}, 3000);
  // The first unit follows a four-byte start code and the others three-byte ones, so both lengths
  // are exercised in one frame.
  Bytes frame = {0, 0, 0, 1};
  frame.insert(frame.end(), kSps.begin(), kSps.end());
  frame.insert(frame.end(), {0, 0, 1});
  frame.insert(frame.end(), kPps.begin(), kPps.end());
  frame.insert(frame.end(), {0, 0, 1});
  frame.insert(frame.end(), idr.begin(), idr.end());
  auto payloads = packetize(p, 1200, frame);
  ASSERT_EQ(payloads.size(), 4u);
  // 0x78 is NRI 3 with type 24, STAP-A. Each unit follows a 16-bit length, whose high byte is 0
  // because both sets are short.
  Bytes stap = {0x78, 0, static_cast<uint8_t>(kSps.size())};
  stap.insert(stap.end(), kSps.begin(), kSps.end());
  stap.insert(stap.end(), {0, static_cast<uint8_t>(kPps.size())});
  stap.insert(stap.end(), kPps.begin(), kPps.end());
  EXPECT_EQ(payloads[0], stap);
  // FU-A: indicator NRI of the IDR | 28, header S/E | type 5, 1198 bytes
  // each of the 2999 bytes after the NAL header.
  EXPECT_EQ(sizes(payloads), (std::vector<size_t>{stap.size(), 1200, 1200, 2999 - 2 * 1198 + 2}));
  // The IDR header 0x65 splits in two: its NRI gives 0x60 | 28 = 0x7C, and its type 5 goes into
  // the second byte, with 0x80 on the start, no flag on the middle and 0x40 on the end.
  EXPECT_EQ(payloads[1][0], 0x7C);
  EXPECT_EQ(payloads[1][1], 0x85);
  EXPECT_EQ(payloads[2][1], 0x05);
  EXPECT_EQ(payloads[3][1], 0x45);
  // A second IDR without new parameter sets gets no STAP-A.
  auto second = packetize(p, 1200, annexb({idr}));
  EXPECT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0][0], 0x7C);
}

TEST(H264Packetizer, ModeZeroSendsSingleNalUnitsOnly) {
  auto params = params_of(Codec::H264);
  params.format.packetization_mode = 0;
  auto p = packetizer_of(params);
  const Bytes idr = nal({0x65}, 800);
  Bytes frame = {0, 0, 0, 1};
  frame.insert(frame.end(), kSps.begin(), kSps.end());
  frame.insert(frame.end(), {0, 0, 1});
  frame.insert(frame.end(), kPps.begin(), kPps.end());
  frame.insert(frame.end(), {0, 0, 1});
  frame.insert(frame.end(), idr.begin(), idr.end());
  // No STAP-A: the parameter sets go one by one ahead of the IDR.
  EXPECT_EQ(packetize(p, 1200, frame), (Payloads{kSps, kPps, idr}));
  // No FU-A: a unit above the budget fails the frame instead.
  auto too_big = p.packetize(500, annexb({idr}));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().kind, PacketError::Kind::ErrPayloadTooLarge);
}

TEST(H264Packetizer, NalUnitOfExactlyTheBudgetIsASingleNalUnitPacket) {
  auto p = packetizer_of(params_of(Codec::H264));
  const Bytes slice = nal({0x41}, 500);
  EXPECT_EQ(packetize(p, 500, annexb({slice})), Payloads{slice});
  // One byte short of fitting, the unit is fragmented: the 499 bytes after its header go at 497
  // per payload, which leaves 2 for a second one.
  EXPECT_EQ(packetize(p, 499, annexb({slice})).size(), 2u);
}

TEST(H26xPacketizer, AccessUnitDelimiterAloneGivesNothing) {
  struct Case {
    Codec codec;
    Bytes aud;
  };
  // The delimiter types are read from different places: 0x09 & 0x1F = 9 for H.264, 0x46 >> 1 = 35
  // for H.265, and 0xA1 >> 3 = 20 from the second byte for H.266.
  for (const auto& c : {Case{Codec::H264, {0x09, 0xF0}}, Case{Codec::H265, {0x46, 0x01, 0x50}},
                        Case{Codec::H266, {0x00, 0xA1, 0x10}}}) {
    auto p = packetizer_of(params_of(c.codec));
    EXPECT_TRUE(packetize(p, 1200, annexb({c.aud})).empty()) << sdp::codec_name(c.codec);
  }
}

TEST(H264Packetizer, ParameterSetsThatDoNotFitTogetherAreSentOneByOne) {
  // Kept SPS and PPS must still precede the IDR when the STAP-A is larger
  // than the budget: one as a single NAL unit, the larger one in FU-A.
  auto p = packetizer_of(params_of(Codec::H264));
  const Bytes sps = nal({0x67, 0x42}, 40);
  const Bytes pps = nal({0x68}, 20);
  const Bytes idr = nal({0x65}, 30);
  // At a budget of 30 the 40-byte SPS takes two fragments, 28 and 11 bytes of data, so the PPS
  // lands at index 2. The 30-byte IDR just fits and follows it whole.
  auto payloads = packetize(p, 30, annexb({sps, pps, idr}));
  auto d = Depacketizer::make(params_of(Codec::H264));
  auto got = depacketize_all(d, payloads);
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, annexb({sps, pps, idr}));
  EXPECT_EQ(payloads[0][0] & 0x1F, 28);  // the SPS in FU-A
  EXPECT_EQ(payloads[2], pps);
  EXPECT_TRUE(std::get<KeyframeExtra>(got.extra).is_keyframe);
}

TEST(H264Packetizer, NoFuAWhenTheBudgetCannotHoldAFragment) {
  auto p = packetizer_of(params_of(Codec::H264));
  // A fragment spends two bytes on headers, so a budget of 2 leaves no room for data and the unit
  // is dropped without an error. At 3 each payload carries one byte, and the 9 bytes after the NAL
  // header take 9 payloads.
  EXPECT_TRUE(packetize(p, 2, annexb({nal({0x41}, 10)})).empty());
  EXPECT_EQ(packetize(p, 3, annexb({nal({0x41}, 10)})).size(), 9u);
}

TEST(AnnexB, StartCodesOfLongerZeroRunsAndLeadingBytes) {
  auto p = packetizer_of(params_of(Codec::H264));
  const Bytes a = nal({0x41}, 5), b = nal({0x01}, 6);
  // The two bytes before the first start code belong to no unit, and the surplus zeros of the
  // longer run must not end up in one either.
  Bytes frame = {0xAA, 0xBB, 0, 0, 0, 0, 1};
  frame.insert(frame.end(), a.begin(), a.end());
  frame.insert(frame.end(), {0, 0, 1});
  frame.insert(frame.end(), b.begin(), b.end());
  EXPECT_EQ(packetize(p, 1200, frame), (Payloads{a, b}));
  // No start code at all: the frame is one NAL unit.
  EXPECT_EQ(packetize(p, 1200, a), Payloads{a});
}

TEST(H264Depacketizer, FuAFragmentsRebuildOneNalUnit) {
  auto d = Depacketizer::make(params_of(Codec::H264));
  // The NAL header is not sent in the fragments' data. It is put back together from the NRI of
  // 0x7C and the type in 0x85: 0x60 | 5 = 0x65, and type 5 marks the key frame.
  auto got = depacketize_all(d, {{0x7C, 0x85, 1, 2}, {0x7C, 0x05, 3}, {0x7C, 0x45, 4, 5}});
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, (Bytes{0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(std::get<KeyframeExtra>(got.extra).is_keyframe);
}

TEST(H264Depacketizer, StartFragmentDiscardsAnUnfinishedNalUnit) {
  // The end of the first unit was lost: its bytes must not be glued in
  // front of the next unit.
  auto d = Depacketizer::make(params_of(Codec::H264));
  // The second start carries NRI 2 and type 1, so the rebuilt header is 0x41. Bytes 1, 2 and 3 of
  // the unfinished unit are gone from the output.
  auto got = depacketize_all(d, {{0x7C, 0x85, 1, 2}, {0x7C, 0x05, 3}, {0x5C, 0x81, 7}, {0x5C, 0x41, 8}});
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, (Bytes{0, 0, 0, 1, 0x41, 7, 8}));
  // Fragments after a lost start are not made into a headless unit.
  auto d2 = Depacketizer::make(params_of(Codec::H264));
  EXPECT_TRUE(depacketize_all(d2, {{0x7C, 0x05, 3}, {0x7C, 0x45, 4}}).frame.empty());
}

TEST(H264Depacketizer, StapAUnitsEachGetAStartCode) {
  auto d = Depacketizer::make(params_of(Codec::H264));
  auto got = depacketize_all(d, {{0x78, 0, 2, 0x67, 1, 0, 1, 0x68}});
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68}));
  // A lone byte cannot hold the 16-bit length, so no unit comes out. Just the empty frame is
  // checked here, not whether an error was given.
  EXPECT_TRUE(depacketize_all(d, {{0x78, 0}}).frame.empty());
}

// --- H.265 / H.266 ---

TEST(H265Packetizer, SingleNalUnitWithDonStaysWithinTheBudget) {
  auto params = params_of(Codec::H265);
  params.format.sprop_max_don_diff = 1;
  auto p = packetizer_of(params);
  const Bytes unit = nal({0x02, 0x01}, 100);
  // 100 bytes + DON = 102: above a 100-byte budget, so it fragments.
  auto payloads = packetize(p, 100, annexb({unit}));
  ASSERT_EQ(payloads.size(), 2u);
  for (const auto& pl : payloads) EXPECT_LE(pl.size(), 100u);
  // The type sits above the lowest bit of the first byte in H.265, and 49 is the fragmentation
  // unit.
  EXPECT_EQ(payloads[0][0] >> 1, 49);
  auto single = packetize(p, 102, annexb({unit}));
  ASSERT_EQ(single.size(), 1u);
  // Header, DON 1 (the first unit took 0), then the body.
  EXPECT_EQ(single[0][2], 0);
  EXPECT_EQ(single[0][3], 1);
}

TEST(H265Packetizer, ParameterSetsAggregateWithDonAndDond) {
  auto params = params_of(Codec::H265);
  params.format.sprop_max_don_diff = 3;
  auto p = packetizer_of(params);
  const Bytes vps = nal({0x40, 0x01}, 4), sps = nal({0x42, 0x01}, 5), pps = nal({0x44, 0x01}, 3);
  const Bytes idr = nal({0x26, 0x01}, 10);
  auto payloads = packetize(p, 1200, annexb({vps, sps, pps, idr}));
  ASSERT_EQ(payloads.size(), 2u);
  // 0x60 is type 48, the aggregation packet. The first unit has a full 16-bit DON, 0, ahead of its
  // length. Each later one has a single DOND byte holding the distance minus one, so 0 means the
  // next number: SPS 1, PPS 2.
  Bytes ap = {0x60, 0x01, 0, 0, 0, 4};
  ap.insert(ap.end(), vps.begin(), vps.end());
  ap.insert(ap.end(), {0, 0, 5});
  ap.insert(ap.end(), sps.begin(), sps.end());
  ap.insert(ap.end(), {0, 0, 3});
  ap.insert(ap.end(), pps.begin(), pps.end());
  EXPECT_EQ(payloads[0], ap);
  // The IDR takes DON 3, after the three aggregated units.
  EXPECT_EQ(payloads[1][3], 3);
  // The depacketizer needs the same parameters as the packetizer: the DON fields are present
  // because sprop_max_don_diff is above zero, and without that setting they would be read as
  // lengths.
  auto d = Depacketizer::make(params);
  auto got = depacketize_all(d, payloads);
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, annexb({vps, sps, pps, idr}));
  EXPECT_TRUE(std::get<KeyframeExtra>(got.extra).is_keyframe);
}

TEST(H266Packetizer, AggregationHeaderTakesSmallestLayerAndTid) {
  auto p = packetizer_of(params_of(Codec::H266));
  const Bytes sps = {0x02, 0x7B, 1, 2}, pps = {0x01, 0x82, 3};  // layers 2 and 1, TIDs 3 and 2
  auto payloads = packetize(p, 1200, annexb({sps, pps, nal({0x00, 0x39}, 10)}));
  ASSERT_EQ(payloads.size(), 2u);
  // The header takes layer 1 and TID 2, the smaller value of each among the two aggregated units.
  // The slice has layer 0 and TID 1 but travels in its own payload, so it does not lower them.
  EXPECT_EQ(payloads[0], (Bytes{0x01, 28 << 3 | 2, 0, 4, 0x02, 0x7B, 1, 2, 0, 3, 0x01, 0x82, 3}));
}

// --- VP8 / VP9 / AV1 ---

TEST(Vp8Packetizer, OneByteDescriptorWithoutPictureId) {
  auto p = packetizer_of(params_of(Codec::Vp8));
  auto payloads = packetize(p, 100, body(250));
  // The descriptor leaves 99 bytes per payload: 99 + 99 + 52 = 250. Its S bit, 0x10, is set at the
  // start of the frame alone.
  ASSERT_EQ(sizes(payloads), (std::vector<size_t>{100, 100, 53}));
  EXPECT_EQ(payloads[0][0], 0x10);
  EXPECT_EQ(payloads[1][0], 0x00);
  EXPECT_EQ(payloads[2][0], 0x00);
  EXPECT_TRUE(packetize(p, 1, body(5)).empty());
}

TEST(Vp8Packetizer, PictureIdTakesOneOrTwoBytesAndWraps) {
  Vp8Packetizer p(true);
  auto first = p.packetize(100, body(5));
  EXPECT_EQ((*first)[0], (Bytes{0x90, 0x80, 0, 3, 4, 5, 6, 7}));
  // The first frame used id 0 and these take 1 to 199, so the next one is 200. That no longer fits
  // 7 bits, and the field grows to two bytes with 0x80 set in the first.
  for (int i = 1; i < 200; ++i) (void)p.packetize(100, body(5));
  auto later = p.packetize(100, body(5));
  EXPECT_EQ(Bytes((*later)[0].begin(), (*later)[0].begin() + 4), (Bytes{0x90, 0x80, 0x80, 200}));
  auto d = Depacketizer::make(params_of(Codec::Vp8));
  auto got = depacketize_all(d, *later);
  EXPECT_EQ(std::get<Vp8Extra>(got.extra).picture_id, 200u);
}

TEST(Vp9Packetizer, LayeredKeyFrameCarriesTheScalabilityStructure) {
  auto p = packetizer_of(params_of(Codec::Vp9));
  Bytes key = body(30);
  key[0] = 0x80;  // frame marker 2, profile 0, shown, key frame
  auto payloads = packetize(p, 20, key);
  ASSERT_EQ(payloads.size(), 3u);
  const auto& first = payloads[0];
  EXPECT_EQ(first[0], 0xAA);
  EXPECT_EQ(first[1] & 0x80, 0x80);
  EXPECT_EQ(first[3], 0x10);
  EXPECT_EQ(first[4], 1);  // TL0PICIDX of the first frame
  EXPECT_EQ(first[5], 0);
  EXPECT_EQ(payloads[1][0], 0xA0);
  EXPECT_EQ(payloads[2][0], 0xA4);
  auto single = packetize(p, 1200, key);
  EXPECT_EQ(single[0][0], 0xAE);
  EXPECT_EQ(single[0][4], 2);
  Bytes delta = key;
  delta[0] = 0x84;  // inter frame
  // An inter frame sets P and drops V, giving I, P, L and B.
  EXPECT_EQ(packetize(p, 20, delta)[0][0], 0xE8);
  auto d = Depacketizer::make(params_of(Codec::Vp9));
  // These payloads are still those of the first key frame, which is why the index read back is 1
  // although two more frames have been packetized since.
  auto got = depacketize_all(d, payloads);
  ASSERT_FALSE(got.error);
  const auto& extra = std::get<Vp9Extra>(got.extra);
  EXPECT_TRUE(extra.is_keyframe);
  EXPECT_EQ(extra.tl0_pic_idx, 1u);
  EXPECT_EQ(extra.temporal_id, 0);
}

TEST(Vp9Packetizer, KeyFrameBitsSitLowerForProfile3) {
  // Profile 3 has a reserved bit after the profile bits, which pushes the rest down by one: the
  // frame-type bit is 0x02 here and 0x04 for profile 0.
  EXPECT_TRUE(vp9_is_keyframe(Bytes{0xB0}));   // profile 3, reserved 0, key
  EXPECT_FALSE(vp9_is_keyframe(Bytes{0xB2}));  // profile 3, inter
  EXPECT_FALSE(vp9_is_keyframe(Bytes{0x88}));  // show existing frame
  EXPECT_FALSE(vp9_is_keyframe(Bytes{0x40}));  // no frame marker
}

TEST(Vp9Packetizer, FlexibleModeHasAThreeByteDescriptor) {
  auto p = packetizer_of(params_of(Codec::Vp9), false);
  auto payloads = packetize(p, 10, body(10));
  // One flag byte and a two-byte picture id leave 7 bytes at a budget of 10, so the frame splits
  // into 7 and 3. A budget of 3 leaves no room for data and gives nothing.
  ASSERT_EQ(sizes(payloads), (std::vector<size_t>{10, 6}));
  EXPECT_EQ(payloads[0][0], 0x98);
  EXPECT_EQ(payloads[1][0], 0x94);
  EXPECT_EQ(payloads[0][1] & 0x80, 0x80);
  EXPECT_TRUE(packetize(p, 3, body(10)).empty());
}

TEST(Av1Packetizer, TemporalUnitInOnePayloadWithSequenceHeader) {
  auto p = packetizer_of(params_of(Codec::Av1));
  Bytes tu = {0x12, 0x00, 0x0A, 0x03, 7, 8, 9, 0x32, 100};
  auto frame_body = body(100);
  tu.insert(tu.end(), frame_body.begin(), frame_body.end());
  auto payloads = packetize(p, 1200, tu);
  ASSERT_EQ(payloads.size(), 1u);
  // The temporal delimiter 0x12 is dropped. 0x28 is W 2 with N, which marks the sequence header.
  // Both OBU headers lose their has-size bit, 0x0A to 0x08 and 0x32 to 0x30; the first element has
  // a length, 4, while the last runs to the end of the payload.
  Bytes expected = {0x28, 4, 0x08, 7, 8, 9, 0x30};
  expected.insert(expected.end(), frame_body.begin(), frame_body.end());
  EXPECT_EQ(payloads[0], expected);
}

TEST(Av1Packetizer, SplitObuContinuesWithZAndY) {
  auto p = packetizer_of(params_of(Codec::Av1));
  Bytes tu = {0x32, 30};
  auto b = body(30);
  tu.insert(tu.end(), b.begin(), b.end());
  auto payloads = packetize(p, 12, tu);
  // 31 element bytes (header + 30) at 11 per payload.
  ASSERT_EQ(sizes(payloads), (std::vector<size_t>{12, 12, 10}));
  EXPECT_EQ(payloads[0][0], 0x50);  // Y, W 1
  EXPECT_EQ(payloads[1][0], 0xD0);  // Z, Y, W 1
  EXPECT_EQ(payloads[2][0], 0x90);  // Z, W 1
}

TEST(Av1Packetizer, CorruptedObuStreams) {
  auto p = packetizer_of(params_of(Codec::Av1));
  // In order: an extension flag with no extension byte, a size whose continuation is missing, a
  // size of 5 with 2 bytes left, and a size field that still continues after the 8 bytes AV1
  // allows.
  for (const Bytes& bad : {Bytes{0x36}, Bytes{0x32, 0x80}, Bytes{0x32, 5, 1, 2}, Bytes{0x32, 0xFF, 0xFF, 0xFF, 0xFF,
                                                                                       0xFF, 0xFF, 0xFF, 0xFF, 1}}) {
    auto r = p.packetize(1200, bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "AV1 corrupted packet");
  }
  // Only dropped kinds: nothing to send.
  EXPECT_TRUE(packetize(p, 1200, Bytes{0x12, 0x00, 0x7A, 0x01, 0}).empty());
}

TEST(Vp8Depacketizer, DescriptorFields) {
  auto d = Depacketizer::make(params_of(Codec::Vp8));
  // X, N, S; I L T K; 15-bit picture id 0x7FF0; TL0PICIDX 9; TID 2, Y.
  auto got = depacketize_all(d, {{0xB0, 0xF0, 0xFF, 0xF0, 9, 0xA0, 0x00, 0xAB}});
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, (Bytes{0x00, 0xAB}));
  const auto& e = std::get<Vp8Extra>(got.extra);
  EXPECT_EQ(e.picture_id, 0x7FF0u);
  EXPECT_EQ(e.tl0_pic_idx, 9u);
  EXPECT_TRUE(e.discardable);
  EXPECT_TRUE(e.sync);
  EXPECT_EQ(e.layer_index, 2);
  EXPECT_TRUE(e.is_keyframe);
  // The next picture id wraps forward.
  auto next = depacketize_all(d, {{0x90, 0x80, 0x80, 0x01, 0x01}});
  // The field holds 1 but the id before it was 0x7FF0, so it counts as one cycle of 0x8000 further
  // on. This needs the same depacketizer, as the last id is kept between calls.
  EXPECT_EQ(std::get<Vp8Extra>(next.extra).picture_id, 0x8001u);
}

TEST(Vp9Depacketizer, ScalabilityStructureSizes) {
  auto d = Depacketizer::make(params_of(Codec::Vp9));
  // I, B, E, V; 7-bit picture id 5; SS: N_S 1, Y, G; 2 sizes; 1 picture
  // with one reference.
  Bytes p = {0x8E, 0x05, 0x38, 0x05, 0x00, 0x02, 0xD0, 0x0A, 0x00, 0x05, 0xA0, 0x01, 0x04, 0x02, 0x77};
  auto got = depacketize_all(d, {p});
  ASSERT_FALSE(got.error) << got.error->text();
  EXPECT_EQ(got.frame, Bytes{0x77});
  // The count field is one less than the number of layers, so 1 announces two sizes, each as
  // 16-bit width and height: 0x0500 is 1280 and 0x02D0 is 720. Layers beyond those have no size.
  const auto& e = std::get<Vp9Extra>(got.extra);
  EXPECT_EQ(e.widths[0], 1280);
  EXPECT_EQ(e.heights[0], 720);
  EXPECT_EQ(e.widths[1], 2560);
  EXPECT_EQ(e.heights[1], 1440);
  EXPECT_FALSE(e.widths[2]);
  EXPECT_EQ(e.picture_id, 5u);
  EXPECT_TRUE(e.is_keyframe);
}

TEST(Av1Depacketizer, ObuSpanningPacketsIsRebuiltWithItsSize) {
  auto d = Depacketizer::make(params_of(Codec::Av1));
  auto got = depacketize_all(d, {{0x50, 0x30, 1, 2}, {0xD0, 3}, {0x90, 4}});
  ASSERT_FALSE(got.error);
  // The output sets the has-size bit, 0x30 to 0x32, and adds the size 4, which leaves out the
  // header. It can be written just once the last fragment is in.
  EXPECT_EQ(got.frame, (Bytes{0x32, 4, 1, 2, 3, 4}));
  // A continuation with nothing pending is skipped.
  auto d2 = Depacketizer::make(params_of(Codec::Av1));
  // 0xA0 is Z with W 2. The one-byte first element continues an OBU that was never started and is
  // skipped, while the second is complete and must still come out.
  auto lost = depacketize_all(d2, {{0xA0, 1, 9, 0x30, 5}});
  ASSERT_FALSE(lost.error);
  EXPECT_EQ(lost.frame, (Bytes{0x32, 1, 5}));
}

TEST(TelephoneEvent, FirstReportBecomesTheEvent) {
  auto d = Depacketizer::make(params_of(Codec::TelephoneEvent, 8000));
  auto got = depacketize_all(d, {{5, 0x8A, 0x03, 0x20, 6, 0x0A, 0x03, 0x20}});
  ASSERT_FALSE(got.error);
  EXPECT_EQ(got.frame, (Bytes{5, 0x8A, 0x03, 0x20}));
  const auto& e = std::get<TelephoneEvent>(got.extra);
  EXPECT_EQ(e.code, 5);
  EXPECT_TRUE(e.end);
  EXPECT_EQ(e.volume, 10);
  // 0x0320 is 800 ticks, which at a clock of 8000 is 100 ms. In the second byte, 0x80 is the end
  // flag and the low bits the volume, 10.
  EXPECT_EQ(e.duration, std::chrono::milliseconds(100));
}

TEST(DepacketizerErrors, MalformedPayloadsGiveTheirText) {
  struct Case {
    Codec codec;
    Bytes payload;
    const char* text;
    bool with_don = false;
  };
  // Some cases differ by little. H.265 0x82 and H.266 0x80 have the forbidden top bit set. An
  // aggregation packet with a single unit counts as too short, and one nested type, 0xE9 >> 3 =
  // 29, as corrupted. For AMR-WB, 0xF5 0x00 names type 10, which is refused, while 0xF1 0x00 names
  // type 2 with its speech missing.
  const Case cases[] = {
      {Codec::H264, {}, "Packet is too short"},
      {Codec::H264, {0x7C}, "Packet is too short"},
      {Codec::H264, {0x78, 0, 1, 0x67, 0, 9, 1, 2, 3, 4}, "H264 StapA size larger than buffer: 9 > 4"},
      {Codec::H264, {0x1E, 1}, "H264 NALU type is not handled: 30"},
      {Codec::H264, {0x00, 1}, "H264 NALU type is not handled: 0"},
      {Codec::H265, {0x02, 0x01}, "Packet is too short"},
      {Codec::H265, {0x82, 0x01, 0}, "H265 corrupted packet"},
      {Codec::H265, {0x60, 0x01, 0, 2, 0x02, 0x01}, "Packet is too short"},
      {Codec::H265, {0x62, 0x01, 0x81}, "Packet is too short"},
      {Codec::H265, {0x62, 0x01, 0x81, 0, 1}, "Packet is too short", true},
      {Codec::H265, {0x64, 0x01, 0x01, 0xF0}, "Packet is too short"},
      {Codec::H266, {0x00, 0x01}, "Packet is too short"},
      {Codec::H266, {0x80, 0x01, 0}, "H266 corrupted packet"},
      {Codec::H266, {0x00, 0xE1, 0, 3, 0x00, 0x01, 5}, "Packet is too short"},
      {Codec::H266, {0x00, 0xE1, 0, 2, 0x00, 0xE9, 0, 2, 0x00, 0x01}, "H266 corrupted packet"},
      {Codec::H266, {0x00, 0xE1, 0, 1, 0x00, 0, 2, 0x00, 0x01}, "Packet is too short"},
      {Codec::Vp8, {}, "Packet is too short"},
      {Codec::Vp8, {0x10}, "Packet is too short"},
      {Codec::Vp8, {0x90, 0x40, 1, 2}, "VP8 corrupted packet"},
      {Codec::Vp8, {0x90, 0x80, 0x80}, "Packet is too short"},
      {Codec::Vp9, {}, "Packet is too short"},
      {Codec::Vp9, {0xA8, 0x01, 0x06, 0, 1}, "Too many spatial layers"},
      {Codec::Vp9, {0xD8, 0x01, 0x03, 0x03, 0x03, 0x02, 1}, "Too many P-Diff"},
      {Codec::Vp9, {0x8A, 0x01, 0x60, 1}, "VP9 corrupted packet"},
      {Codec::Vp9, {0x8A, 0x01, 0x10, 0x05}, "Packet is too short"},
      {Codec::Av1, {}, "Packet is too short"},
      {Codec::Av1, {0x00, 0x00, 0x30}, "AV1 corrupted packet"},
      {Codec::Av1, {0x00, 0x05, 0x30}, "AV1 corrupted packet"},
      {Codec::Av1, {0x10, 0x36}, "AV1 corrupted packet"},
      {Codec::Cn, {}, "Packet is too short"},
      {Codec::TelephoneEvent, {1, 2, 3, 4, 5, 6},
       "Invalid telephone event: payload must contain one or more complete 4-byte reports"},
      {Codec::TelephoneEvent, {},
       "Invalid telephone event: payload must contain one or more complete 4-byte reports"},
      {Codec::AmrWb, {0xF5, 0x00}, "AMR-WB corrupted packet"},
      {Codec::AmrWb, {0xF1, 0x00}, "Packet is too short"},
      {Codec::AmrWb, {}, "Packet is too short"},
  };
  for (const auto& c : cases) {
    auto params = params_of(c.codec, 8000);
    // With DON enabled the two bytes after the fragment header are the order number, so the
    // payload 0x62 0x01 0x81 0 1 has no data left.
    if (c.with_don) params.format.sprop_max_don_diff = 1;
    auto d = Depacketizer::make(params);
    auto got = depacketize_all(d, {c.payload});
    ASSERT_TRUE(got.error) << sdp::codec_name(c.codec) << " case " << c.text;
    EXPECT_EQ(got.error->text(), c.text) << sdp::codec_name(c.codec);
  }
}

TEST(DepacketizerErrors, H266AggregationFailureLeavesNothingInTheFrame) {
  auto d = Depacketizer::make(params_of(Codec::H266));
  // The frame starts with bytes from earlier packets. The one unit in this payload is complete,
  // but a single unit is not enough for an aggregation packet, so it must not stay appended once
  // the call fails.
  Bytes frame = {9, 9};
  CodecExtra extra;
  auto r = d.depacketize(Bytes{0x00, 0xE1, 0, 3, 0x00, 0x01, 5}, frame, extra);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(frame, (Bytes{9, 9}));
}

TEST(DepacketizerErrors, DebugNamesFollowTheVariants) {
  EXPECT_EQ(PacketError::of(EK::ErrShortPacket).debug_name(), "ErrShortPacket");
  // The debug name leaves out the two sizes, which text() prints.
  EXPECT_EQ(PacketError::stap_a_size(1, 0).debug_name(), "StapASizeLargerThanBuffer");
  EXPECT_EQ(PacketError::of(EK::ErrH265PACIPHESTooLong).text(),
            "H265 PACI PHES field exceeds maximum size of 31 bytes");
}

TEST(CodecMisuse, RtxRedAndUnknownHaveNoPacketizerOrDepacketizer) {
  // Asking for these codecs ends the process instead of returning a PacketError. EXPECT_DEATH runs
  // each call in a child process and matches the message against its stderr, so the test itself
  // goes on.
  EXPECT_DEATH(packetizer_of(params_of(Codec::Rtx)), "Cant instantiate packetizer for RTX codec");
  EXPECT_DEATH(packetizer_of(params_of(Codec::Red)), "Cant instantiate packetizer for RED codec");
  EXPECT_DEATH(packetizer_of(params_of(Codec::Unknown)), "Cant instantiate packetizer for unknown codec");
  EXPECT_DEATH(Depacketizer::make(params_of(Codec::Rtx)), "Cant instantiate depacketizer for RTX codec");
  EXPECT_DEATH(Depacketizer::make(params_of(Codec::Red)), "Cant instantiate depacketizer for RED codec");
  EXPECT_DEATH(Depacketizer::make(params_of(Codec::Unknown)), "Cant instantiate depacketizer for unknown codec");
}

}  // namespace
}  // namespace telvo::media
