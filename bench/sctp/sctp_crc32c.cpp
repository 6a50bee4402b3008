// CRC-32C throughput of the hardware, wide and table paths on packet-sized and
// large buffers. Bytes per second is the figure to read.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/sctp/packet/crc32c.h"

namespace {

using namespace telvo::sctp;

// Three benchmarks each time one CRC-32C implementation, starting from 0, over identical bytes
// made here before the timed loop. Byte i is i * 131 + 7 cut to 8 bits, so i = 2 gives 269, stored
// as 13.
std::vector<uint8_t> buffer(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 131 + 7);
  return out;
}

void BM_Crc32cHardware(benchmark::State& state) {
  // SkipWithError only marks the run as failed; the return is what keeps the hardware path from
  // running on a CPU without the instruction.
  if (!crc32c_hardware_available()) {
    state.SkipWithError("no CRC instruction");
    return;
  }
  const auto data = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32c_extend_hardware(0, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32cWide(benchmark::State& state) {
  // Tested separately from the plain CRC instruction, since a CPU can have that one without the
  // wide multiply.
  if (!crc32c_wide_available()) {
    state.SkipWithError("no 512-bit carry-less multiply");
    return;
  }
  const auto data = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32c_extend_wide(0, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Needs no CPU check, so it gives a figure to compare with even where the other two are skipped.
void BM_Crc32cPortable(benchmark::State& state) {
  const auto data = buffer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(crc32c_extend_portable(0, data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Crc32cHardware)->Arg(64)->Arg(1200)->Arg(64 * 1024);
BENCHMARK(BM_Crc32cWide)->Arg(64)->Arg(1200)->Arg(64 * 1024);
BENCHMARK(BM_Crc32cPortable)->Arg(64)->Arg(1200)->Arg(64 * 1024);

}  // namespace
