// Every payload format: frames of sizes around the budget go through our
// packetizer and back through our depacketizer unchanged, every payload
// within the budget, with start and end flags on the right packets.
#include <gtest/gtest.h>

#include "tests/engine/media/codec_helpers.h"

namespace telvo::media {
namespace {

using namespace test;
using sdp::Codec;

struct RoundTripCase {
  const char* name;
  Codec codec;
  // Builds a frame around `size` bytes that the format carries losslessly.
  Bytes (*frame)(size_t size);
  bool with_don = false;
  bool vp9_layered = true;
  bool octet_align = false;
  // Extra bytes a payload may take above the budget.
  size_t over_budget = 0;
};

Bytes raw(size_t n) { return body(n); }
// NAL units shorter than 3 bytes carry no slice data; the depacketizers
// treat such payloads as too short, so the smallest unit used is 3 bytes.
size_t at_least_3(size_t n) { return n < 3 ? 3 : n; }
Bytes h264_idr(size_t n) { return annexb({nal({0x67, 0x42}, 12), nal({0x68}, 4), nal({0x65}, at_least_3(n))}); }
Bytes h264_slices(size_t n) { return annexb({nal({0x41}, at_least_3(n)), nal({0x01}, n / 2 + 1)}); }
Bytes h265_idr(size_t n) {
  return annexb({nal({0x40, 0x01}, 20), nal({0x42, 0x01}, 30), nal({0x44, 0x01}, 8), nal({0x26, 0x01}, at_least_3(n))});
}
Bytes h266_idr(size_t n) { return annexb({nal({0x00, 0x79}, 20), nal({0x00, 0x81}, 8), nal({0x00, 0x39}, at_least_3(n))}); }
// A sequence header and a frame OBU, both with sizes (what the
// depacketizer writes back).
Bytes av1_tu(size_t n) {
  Bytes f = {0x0A, 0x05, 1, 2, 3, 4, 5};
  f.push_back(0x32);
  for (size_t v = n; ; v >>= 7) {
    f.push_back(static_cast<uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
    if (v < 0x80) break;
  }
  auto b = body(n);
  f.insert(f.end(), b.begin(), b.end());
  return f;
}
// Many small OBUs so that payloads hold four or more elements (W = 0).
Bytes av1_many(size_t n) {
  Bytes f;
  for (size_t i = 0; i < n / 8 + 1; ++i) {
    f.insert(f.end(), {0x32, 6});
    auto b = body(6, static_cast<uint8_t>(i));
    f.insert(f.end(), b.begin(), b.end());
  }
  return f;
}

const RoundTripCase kCases[] = {
    {"pcmu", Codec::Pcmu, raw},
    {"pcma", Codec::Pcma, raw},
    {"g722", Codec::G722, raw},
    {"opus", Codec::Opus, raw},
    {"null", Codec::Null, raw},
    {"h264_idr", Codec::H264, h264_idr},
    {"h264_slices", Codec::H264, h264_slices},
    {"h265", Codec::H265, h265_idr},
    {"h265_don", Codec::H265, h265_idr, true},
    {"h266", Codec::H266, h266_idr},
    {"h266_don", Codec::H266, h266_idr, true},
    {"vp8", Codec::Vp8, raw},
    {"vp9_layered", Codec::Vp9, raw},
    {"vp9_flexible", Codec::Vp9, raw, false, false},
    {"av1", Codec::Av1, av1_tu},
    {"av1_many_obus", Codec::Av1, av1_many},
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, FramesAroundTheBudgetComeBackUnchanged) {
  const auto& c = GetParam();
  auto params = params_of(c.codec);
  if (c.with_don) params.format.sprop_max_don_diff = 2;
  auto packetizer = packetizer_of(params, c.vp9_layered);
  auto depacketizer = Depacketizer::make(params);
  for (size_t budget : {60u, 300u, 1200u}) {
    for (size_t size : {size_t{1}, budget - 3, budget - 2, budget - 1, budget, budget + 1, budget + 2, 2 * budget,
                        5 * budget + 7}) {
      SCOPED_TRACE(testing::Message() << "budget " << budget << " size " << size);
      const Bytes frame = c.frame(size);
      auto payloads = packetizer.packetize(budget, frame);
      ASSERT_TRUE(payloads.has_value()) << payloads.error().text();
      ASSERT_FALSE(payloads->empty());
      for (size_t i = 0; i < payloads->size(); ++i) {
        const auto& p = (*payloads)[i];
        if (c.codec != Codec::Null) { EXPECT_LE(p.size(), budget + c.over_budget) << "payload " << i; }
        const bool last = i + 1 == payloads->size();
        // Every packet of a multi-packet format knows whether it starts the
        // frame; the last one (with the marker) ends it.
        if (i == 0) { EXPECT_TRUE(depacketizer.is_start(p)); }
        if (last) { EXPECT_TRUE(depacketizer.is_end(true, p)); }
      }
      auto got = depacketize_all(depacketizer, *payloads);
      ASSERT_FALSE(got.error) << got.error->text();
      EXPECT_EQ(got.frame, frame);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip, testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Middle packets of the fragmenting formats are neither starts nor ends.
TEST(RoundTripFlags, FragmentsInTheMiddleNeitherStartNorEnd) {
  for (Codec codec : {Codec::H264, Codec::H265, Codec::H266, Codec::Vp8, Codec::Vp9, Codec::Av1}) {
    SCOPED_TRACE(sdp::codec_name(codec));
    auto params = params_of(codec);
    auto packetizer = packetizer_of(params);
    auto depacketizer = Depacketizer::make(params);
    const Bytes frame = codec == Codec::H264   ? annexb({nal({0x41}, 5000)})
                        : codec == Codec::H265 ? annexb({nal({0x02, 0x01}, 5000)})
                        : codec == Codec::H266 ? annexb({nal({0x00, 0x01}, 5000)})
                        : codec == Codec::Av1  ? av1_tu(5000)
                                               : body(5000);
    auto payloads = packetizer.packetize(1200, frame);
    ASSERT_TRUE(payloads.has_value());
    ASSERT_GE(payloads->size(), 3u);
    const auto& middle = (*payloads)[1];
    EXPECT_FALSE(depacketizer.is_start(middle));
    // The fragmentation units of H.265/H.266 carry their own end bit; the
    // others rely on the marker alone.
    EXPECT_FALSE(depacketizer.is_end(false, middle));
    if (codec == Codec::H265 || codec == Codec::H266) { EXPECT_FALSE(depacketizer.is_end(true, middle)); }
  }
}

TEST(RoundTripFlags, AudioPacketsAreWholeFrames) {
  for (Codec codec : {Codec::Opus, Codec::Pcmu, Codec::G722, Codec::Cn, Codec::TelephoneEvent, Codec::AmrWb,
                      Codec::Null}) {
    auto d = Depacketizer::make(params_of(codec, 8000));
    EXPECT_TRUE(d.is_start(Bytes{1, 2}));
    EXPECT_TRUE(d.is_end(false, Bytes{1, 2}));
  }
}

}  // namespace
}  // namespace telvo::media
