// A carrier sending to a headless Chromium peer on a clean loopback path,
// pacer on and pacer off (each carrier run in a child process of its own,
// since the pacer switch is read once per process), 64 KiB messages on
// "file". Beside it, two Chromium peer connections in one page move the same
// amount in the same run. The paced entry gives its goodput as a share of
// the unpaced one ("paced_share"). Runs in its own loopback-only network
// namespace (as root).
//
// Settings (environment): TELVO_BENCH_BROWSER_BYTES (default 67108864),
// TELVO_BENCH_RUNS (default 1), TELVO_BENCH_LIMIT_S (default 60).
// TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER and TELVO_BENCH_RATE_MBIT put
// the tests' UDP relay on every path, the carrier's and Chromium's alike
// (tests/carrier/real_path/path_relay.h).
#include <benchmark/benchmark.h>

#include <optional>

#include "bench/carrier/transfer_runs.h"
#include "tests/carrier/real_path/bench_stage.h"

namespace {

using namespace telvo::carrier::testing;

constexpr size_t kSize = 64 * 1024;
const size_t kBytes = setting("TELVO_BENCH_BROWSER_BYTES", 64u << 20);
const size_t kRuns = setting("TELVO_BENCH_RUNS", 1);
const size_t kLimitS = setting("TELVO_BENCH_LIMIT_S", 60);

std::optional<double> unpaced_gbit;

void carrier_to_chromium(benchmark::State& state, bool paced) {
  if (!set_entry_loss(state, 0)) return;
  const auto gbit =
      run_transfers(state, {"to_browser", arg("bytes", kBytes), arg("size", kSize), arg("limit_s", kLimitS)}, paced);
  if (!gbit) return;
  if (!paced) unpaced_gbit = *gbit;
  if (paced && unpaced_gbit && *unpaced_gbit > 0) state.counters["paced_share"] = *gbit / *unpaced_gbit;
}

void BM_CarrierToChromiumUnpaced(benchmark::State& state) { carrier_to_chromium(state, false); }
void BM_CarrierToChromiumPaced(benchmark::State& state) { carrier_to_chromium(state, true); }

void BM_ChromiumToChromium(benchmark::State& state) {
  auto* peer = entry_chromium(state);
  if (peer == nullptr) return;
  if (!set_entry_loss(state, 0)) return;
  double gbit = 0;
  for (auto _ : state) {
    auto transfer = peer->loopback_transfer((kBytes + kSize - 1) / kSize, kSize, chromium_route());
    if (!transfer) {
      state.SkipWithError(transfer.error().c_str());
      return;
    }
    state.SetIterationTime(transfer->seconds);
    gbit += transfer->gbit_per_s();
  }
  state.counters["Gbit/s"] = gbit / static_cast<double>(state.iterations());
}

const auto kIterations = static_cast<benchmark::IterationCount>(kRuns);
BENCHMARK(BM_CarrierToChromiumUnpaced)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CarrierToChromiumPaced)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChromiumToChromium)->UseManualTime()->Iterations(kIterations)->Unit(benchmark::kMillisecond);

}  // namespace
