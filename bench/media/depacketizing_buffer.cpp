// Push and pop 1000 packets of 1200 bytes (100 VP8 frames of 10 packets)
// through a depacketizing buffer, in order and with neighbouring packets
// swapped.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "engine/media/streams/depacketizing_buffer.h"

namespace {

using namespace telvo;
using namespace telvo::media;

// Builds one fixed list of packets, then in each round pushes it through a fresh buffer and pops
// frames as soon as they are ready. The frame count is checked at the end, so a run that loses
// frames reports an error instead of a good time.
constexpr size_t kPackets = 1000;
constexpr size_t kPerFrame = 10;

std::vector<ReceivedPacket> packets(bool reordered) {
  std::vector<ReceivedPacket> out;
  const Instant t0 = beginning_of_time();
  for (size_t i = 0; i < kPackets; ++i) {
    std::vector<uint8_t> payload(1200, 0x55);
    payload[0] = i % kPerFrame == 0 ? 0x10 : 0x00;  // S bit on the first packet
    ReceivedPacket p;
    p.header.sequence_number = static_cast<uint16_t>(i);
    // 3000 ticks at 90 kHz is one frame at 30 frames per second. Packet 25 belongs to frame 2 and
    // gets timestamp 6000.
    p.header.timestamp = static_cast<uint32_t>(3000 * (i / kPerFrame));
    p.header.marker = i % kPerFrame == kPerFrame - 1;
    p.seq = SeqNo{i + 1};
    p.time = MediaTime{p.header.timestamp, Frequency{90000}};
    p.arrival = t0;
    p.payload = SharedBytes(std::move(payload));
    out.push_back(std::move(p));
  }
  if (reordered) {
    // The frame length is even, so a swap stays inside one frame: packets 8 and 9 trade places and
    // the marker comes early, but frames never interleave.
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  }
  return out;
}

void push_pop(benchmark::State& state, bool reordered) {
  sdp::PayloadParams params;
  params.pt = Pt{96};
  params.codec = sdp::Codec::Vp8;
  params.clock_rate = 90000;
  const auto input = packets(reordered);
  const std::optional<Duration> hold(std::chrono::seconds(1));
  size_t frames = 0;
  for (auto _ : state) {
    // The sequence numbers start over each round, so the buffer must too; its construction is part
    // of the measured time.
    DepacketizingBuffer buffer(params, 30);
    for (const auto& p : input) {
      buffer.push(p, StartFlag::Detect);
      // Every arrival is the same instant, so no time passes against the one-second hold.
      while (auto f = buffer.pop(p.arrival, hold)) {
        benchmark::DoNotOptimize(f);
        ++frames;
      }
    }
  }
  if (frames != state.iterations() * (kPackets / kPerFrame)) state.SkipWithError("frames lost");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPackets));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPackets * 1200));
}

}  // namespace

BENCHMARK_CAPTURE(push_pop, in_order, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(push_pop, pairs_swapped, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
