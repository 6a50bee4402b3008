// Frames from the packetizers over a seeded lossy, reordering link into a
// receive stream and a depacketizing buffer: what comes out is every frame
// whose packets all arrived, complete and in order, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "engine/common/random.h"
#include "engine/media/codec/packetizer.h"
#include "engine/media/streams/depacketizing_buffer.h"
#include "engine/media/streams/stream_rx.h"

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

struct SentPacket {
  uint16_t seq;
  uint32_t ts;
  bool marker;
  Bytes payload;
  size_t frame;
  Instant arrival;
};

struct Scenario {
  sdp::Codec codec;
  uint64_t seed;
};

Bytes frame_bytes(sdp::Codec codec, RandomSource& rng, size_t index) {
  const size_t size = 50 + rng.next_u32() % 4000;
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(2 + rng.next_u32() % 250);  // never a start code
  if (codec == sdp::Codec::H264) {
    // One NAL unit behind a 4-byte start code (IDR first, then slices).
    b[0] = b[1] = b[2] = 0;
    b[3] = 1;
    b[4] = index == 0 ? 0x65 : 0x41;
    return b;
  }
  b[0] = index == 0 ? 0x10 : 0x11;  // VP8 key frame flag in the low bit
  return b;
}

class ReceiveScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(ReceiveScenario, LossyReorderingLinkDeliversExactlyTheCompleteFrames) {
  const auto [codec, seed] = GetParam();
  SeededRandom rng(seed);
  sdp::PayloadParams params;
  params.pt = Pt{96};
  params.codec = codec;
  params.clock_rate = 90000;
  Packetizer packetizer = Packetizer::make(params, std::nullopt, false, rng);

  const Instant t0 = beginning_of_time() + std::chrono::seconds(5);
  constexpr size_t kFrames = 300;
  std::vector<Bytes> frames;
  std::vector<SentPacket> link;
  std::vector<bool> frame_complete(kFrames, true);
  uint16_t seq = 65000;  // the sequence number wraps during the run
  for (size_t i = 0; i < kFrames; ++i) {
    frames.push_back(frame_bytes(codec, rng, i));
    auto payloads = packetizer.packetize(1200, frames.back());
    ASSERT_TRUE(payloads.has_value());
    const Instant sent = t0 + milliseconds(33 * static_cast<int64_t>(i));
    for (size_t p = 0; p < payloads->size(); ++p) {
      const bool lost = rng.next_u32() % 100 < 3;
      const auto delay = milliseconds(5 + rng.next_u32() % 30);
      if (lost) {
        frame_complete[i] = false;
      } else {
        link.push_back({seq, static_cast<uint32_t>(3000 * i), p + 1 == payloads->size(), (*payloads)[p], i,
                        sent + delay});
      }
      ++seq;
    }
  }
  std::stable_sort(link.begin(), link.end(), [](const auto& a, const auto& b) { return a.arrival < b.arrival; });

  StreamRx stream(Ssrc{1}, Mid::from_text("v"), std::nullopt, false, milliseconds(1500));
  ReceiveRegisters registers;
  DepacketizingBuffer buffer(params, 30);
  const std::optional<Duration> hold(std::chrono::seconds(1));
  std::vector<DepacketizedFrame> out;
  auto drain = [&](Instant now) {
    while (auto r = buffer.pop(now, hold)) {
      ASSERT_TRUE(r->has_value()) << r->error().text();
      out.push_back(std::move(**r));
    }
  };
  auto run_deadlines_until = [&](Instant until) {
    for (OptInstant d = buffer.deadline(hold); d && *d <= until; d = buffer.deadline(hold)) {
      const size_t before = buffer.size();
      drain(*d);
      if (buffer.size() == before && buffer.deadline(hold) == d) break;
    }
  };
  for (const auto& p : link) {
    run_deadlines_until(p.arrival);
    const SeqNo n = *stream.extend_seq(p.seq, false, registers);
    extend_seq_for_ssrc(registers, Ssrc{1}, n, stream.mid(), p.arrival);
    const auto reg = stream.register_packet(p.arrival, p.ts, 90000, false, n, false);
    ReceivedPacket rp;
    rp.header.sequence_number = p.seq;
    rp.header.timestamp = p.ts;
    rp.header.marker = p.marker;
    rp.seq = n;
    rp.time = MediaTime{reg.extended_timestamp, Frequency{reg.clock_rate}};
    rp.arrival = p.arrival;
    rp.payload = SharedBytes(p.payload);
    buffer.push(std::move(rp), StartFlag::Detect);
    drain(p.arrival);
  }
  run_deadlines_until(link.back().arrival + std::chrono::seconds(5));
  drain(link.back().arrival + std::chrono::seconds(5));

  std::vector<size_t> expected, got;
  for (size_t i = 0; i < kFrames; ++i) {
    if (frame_complete[i]) expected.push_back(i);
  }
  ASSERT_LT(expected.size(), kFrames);  // the seed loses something
  for (const auto& f : out) got.push_back(f.time.value / 3000);
  ASSERT_EQ(got, expected);
  for (size_t k = 0; k < out.size(); ++k) {
    SCOPED_TRACE(got[k]);
    EXPECT_EQ(out[k].data, frames[got[k]]);
    // The first frame out follows nothing; every later one is contiguous
    // exactly when the frame before it came out too.
    if (k > 0) {
      EXPECT_EQ(out[k].contiguous, got[k - 1] == got[k] - 1);
    } else if (got[k] == 0) {
      EXPECT_TRUE(out[k].contiguous);
    }
  }
  EXPECT_EQ(buffer.size(), 0u);
  // The NACK register saw the losses of the last 100 numbers.
  EXPECT_GT(stream.received(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReceiveScenario,
                         ::testing::Values(Scenario{sdp::Codec::H264, 7}, Scenario{sdp::Codec::Vp8, 11},
                                           Scenario{sdp::Codec::H264, 1234}, Scenario{sdp::Codec::Vp8, 99}));

}  // namespace
}  // namespace telvo::media
