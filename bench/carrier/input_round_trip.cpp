// 16-byte round trips on lane "in", one at a time, the far side echoing:
// idle, while "file" runs at full speed in the same direction as the pings
// (at most 8 MiB sent and not yet arrived, as a page keeps its buffered
// amount), and both again at 1 % loss. Two carriers (pacer as the
// environment sets it, on by default; in a child process) beside two
// Chromium peer connections in one page, in the same run. Reports p50, p90, p99
// and the slowest round trip, and what "file" moved meanwhile. The loss is
// the silent per-datagram drop of the program's own loopback-only network
// namespace (as root).
//
// Settings (environment): TELVO_BENCH_ROUND_TRIPS (default 2000),
// TELVO_BENCH_RTT_LOSSES (percent list, default 0,1), TELVO_BENCH_LIMIT_S
// (each run of pings stops after this many seconds, default 30).
// TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER and TELVO_BENCH_RATE_MBIT put
// the tests' UDP relay on every path, the carrier's and Chromium's alike
// (tests/carrier/real_path/path_relay.h).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/carrier/real_path/bench_stage.h"

namespace {

using namespace telvo::carrier::testing;

constexpr size_t kPing = 16;
const size_t kRoundTrips = setting("TELVO_BENCH_ROUND_TRIPS", 2000);
const size_t kLimitS = setting("TELVO_BENCH_LIMIT_S", 30);

void report(benchmark::State& state, const std::vector<double>& rtt_ms, double bulk_gbit) {
  state.counters["round_trips"] = static_cast<double>(rtt_ms.size());
  state.counters["p50_ms"] = percentile(rtt_ms, 50);
  state.counters["p90_ms"] = percentile(rtt_ms, 90);
  state.counters["p99_ms"] = percentile(rtt_ms, 99);
  state.counters["max_ms"] = percentile(rtt_ms, 100);
  state.counters["file_Gbit/s"] = bulk_gbit;
}

void carrier_round_trips(benchmark::State& state, double loss, bool bulk) {
  if (!set_entry_loss(state, loss)) return;
  std::vector<double> rtt_ms;
  double bulk_gbit = 0;
  for (auto _ : state) {
    auto figures = run_carrier_scenario({"round_trips", arg("count", kRoundTrips), arg("size", kPing),
                                         arg("bulk", bulk ? 1 : 0), arg("limit_s", kLimitS)},
                                        std::nullopt);
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return;
    }
    rtt_ms = (*figures)["rtt_ms"].get<std::vector<double>>();
    bulk_gbit = (*figures)["bulk_gbit"].get<double>();
    state.counters["paced"] = (*figures)["paced"].get<bool>() ? 1 : 0;
    if (const auto stopped = (*figures)["stopped"].get<std::string>(); !stopped.empty()) {
      state.SetLabel("stopped early: " + stopped);
    }
    state.SetIterationTime(percentile(rtt_ms, 50) / 1000);
  }
  report(state, rtt_ms, bulk_gbit);
}

void chromium_round_trips(benchmark::State& state, double loss, bool bulk) {
  auto* peer = entry_chromium(state);
  if (peer == nullptr) return;
  if (!set_entry_loss(state, loss)) return;
  std::vector<double> rtt_ms;
  double bulk_gbit = 0;
  for (auto _ : state) {
    auto trips =
        peer->loopback_round_trips(kRoundTrips, kPing, bulk, std::chrono::seconds(kLimitS), chromium_route());
    if (!trips) {
      state.SkipWithError(trips.error().c_str());
      return;
    }
    rtt_ms = trips->rtt_ms;
    bulk_gbit = trips->bulk_gbit_per_s;
    state.SetIterationTime(percentile(rtt_ms, 50) / 1000);
  }
  report(state, rtt_ms, bulk_gbit);
}

const bool registered = [] {
  for (const double loss : setting_list("TELVO_BENCH_RTT_LOSSES", {0, 1})) {
    for (const bool bulk : {false, true}) {
      const std::string at = std::string(bulk ? "/beside_file" : "/idle") + "/loss:" + percent_text(loss);
      benchmark::RegisterBenchmark(("RoundTrip/Carrier" + at).c_str(),
                                   [loss, bulk](benchmark::State& s) { carrier_round_trips(s, loss, bulk); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("RoundTrip/Chromium" + at).c_str(),
                                   [loss, bulk](benchmark::State& s) { chromium_round_trips(s, loss, bulk); })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

}  // namespace
