// Packetize and depacketize one 100 KB H.264 access unit and one 30 KB VP8
// frame at a 1200-byte budget.
#include <benchmark/benchmark.h>

#include "tests/engine/media/codec_helpers.h"

namespace {

using namespace telvo::media;
using namespace telvo::media::test;
using telvo::sdp::Codec;

// Each benchmark builds its frame once and hands it to packetize or depacketize, which keep the
// setup out of the timed loop. The first times splitting a frame into payloads; the second splits
// it up front and times only putting it back together. Both count frame bytes, not payload bytes,
// so the two directions can be compared.
Bytes h264_frame() {
  return annexb({nal({0x67, 0x42, 0x00}, 12), nal({0x68, 0xCE}, 4), nal({0x65}, 100 * 1024 - 30)});
}

void packetize(benchmark::State& state, Codec codec, const Bytes& frame) {
  auto packetizer = packetizer_of(params_of(codec));
  for (auto _ : state) {
    auto payloads = packetizer.packetize(1200, frame);
    benchmark::DoNotOptimize(payloads);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void depacketize(benchmark::State& state, Codec codec, const Bytes& frame) {
  auto packetizer = packetizer_of(params_of(codec));
  // Taken out of its result once, so packetizing must succeed here. At 1200 bytes the VP8 frame
  // makes about 26 payloads.
  const auto payloads = *packetizer.packetize(1200, frame);
  auto depacketizer = Depacketizer::make(params_of(codec));
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later rounds don't pay for growing the buffer again.
    out.clear();
    CodecExtra extra;
    // One depacketizer serves all rounds, and the payloads must go in packet order because the
    // fragments of a frame build on each other.
    for (const auto& p : payloads) (void)depacketizer.depacketize(p, out, extra);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}

void BM_H264Packetize100KB(benchmark::State& state) {
  // The frame carries its parameter sets, so every round sends a STAP-A
  // and the IDR in FU-A fragments.
  packetize(state, Codec::H264, h264_frame());
}
void BM_H264Depacketize100KB(benchmark::State& state) { depacketize(state, Codec::H264, h264_frame()); }
void BM_Vp8Packetize30KB(benchmark::State& state) { packetize(state, Codec::Vp8, body(30 * 1024)); }
void BM_Vp8Depacketize30KB(benchmark::State& state) { depacketize(state, Codec::Vp8, body(30 * 1024)); }

BENCHMARK(BM_H264Packetize100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_H264Depacketize100KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vp8Packetize30KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Vp8Depacketize30KB)->Unit(benchmark::kMicrosecond);

}  // namespace
