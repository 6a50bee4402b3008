// Time to open over a lossy loopback path: 100 opens at 5 % loss, each from
// the start to all five lanes open on both sides, for two carriers (pacer as
// the environment sets it, on by default) and for two Chromium peer
// connections in one page, in the same run. Reports p50, p90, the mean and
// the slowest. The loss is the silent per-datagram drop of the program's own
// loopback-only network namespace (as root); the carrier runs in a child
// process.
//
// Settings (environment): TELVO_BENCH_OPENS (default 100),
// TELVO_BENCH_OPEN_LOSS (percent, default 5), TELVO_BENCH_LIMIT_S (the
// opens stop after this many seconds, default 120).
// TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER and TELVO_BENCH_RATE_MBIT put
// the tests' UDP relay on every path, the carrier's and Chromium's alike
// (tests/carrier/real_path/path_relay.h).
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "tests/carrier/real_path/bench_stage.h"

namespace {

using namespace telvo::carrier::testing;

const size_t kOpens = setting("TELVO_BENCH_OPENS", 100);
const double kLoss = setting_list("TELVO_BENCH_OPEN_LOSS", {5}).front();
const size_t kLimitS = setting("TELVO_BENCH_LIMIT_S", 120);

void report(benchmark::State& state, const std::vector<double>& open_ms, size_t failed) {
  state.counters["opens"] = static_cast<double>(open_ms.size());
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["loss_%"] = kLoss;
  state.counters["p50_ms"] = percentile(open_ms, 50);
  state.counters["p90_ms"] = percentile(open_ms, 90);
  state.counters["max_ms"] = percentile(open_ms, 100);
  state.counters["mean_ms"] =
      open_ms.empty() ? 0 : std::accumulate(open_ms.begin(), open_ms.end(), 0.0) / static_cast<double>(open_ms.size());
}

void BM_CarrierOpens(benchmark::State& state) {
  if (!set_entry_loss(state, kLoss)) return;
  std::vector<double> open_ms;
  size_t failed = 0;
  for (auto _ : state) {
    auto figures = run_carrier_scenario({"opens", arg("count", kOpens), arg("limit_s", kLimitS)}, std::nullopt);
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return;
    }
    open_ms = (*figures)["open_ms"].get<std::vector<double>>();
    failed = (*figures)["failed"].get<size_t>();
    state.counters["paced"] = (*figures)["paced"].get<bool>() ? 1 : 0;
    state.SetIterationTime(std::accumulate(open_ms.begin(), open_ms.end(), 0.0) / 1000);
  }
  report(state, open_ms, failed);
}
BENCHMARK(BM_CarrierOpens)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ChromiumOpens(benchmark::State& state) {
  auto* peer = entry_chromium(state);
  if (peer == nullptr) return;
  if (!set_entry_loss(state, kLoss)) return;
  std::vector<double> open_ms;
  size_t failed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kOpens && std::chrono::steady_clock::now() - start < std::chrono::seconds(kLimitS); ++i) {
      if (auto opened = peer->loopback_transfer(0, 0, chromium_route())) {
        open_ms.push_back(opened->open_ms);
      } else {
        ++failed;
      }
    }
    state.SetIterationTime(std::accumulate(open_ms.begin(), open_ms.end(), 0.0) / 1000);
  }
  report(state, open_ms, failed);
}
BENCHMARK(BM_ChromiumOpens)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
