#pragma once
// The transfer loop that the real-path goodput benchmarks share: one
// carrier scenario per iteration, timed by the child's own figure.
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/carrier/real_path/bench_stage.h"

namespace telvo::carrier::testing {

// Runs the scenario `args` once per iteration with the pacer switch `paced`
// and sets the counters "Gbit/s", "open_ms" and "finished" (means over the
// iterations), and where the scenario measures CPU time "sender_cpu_s/GB"
// and "cpu_s/GB" (over all bytes moved); the mean Gbit/s, or nothing when a
// run failed, in which case the benchmark is skipped with the child's error.
inline std::optional<double> run_transfers(benchmark::State& state, const std::vector<std::string>& args,
                                           std::optional<bool> paced) {
  double gbit = 0, open_ms = 0, finished = 0, gigabytes = 0, sender_cpu_s = 0, cpu_s = 0;
  for (auto _ : state) {
    auto figures = run_carrier_scenario(args, paced);
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return std::nullopt;
    }
    const double seconds = (*figures)["seconds"].get<double>();
    state.SetIterationTime(seconds);
    gbit += (*figures)["bytes"].get<double>() * 8 / seconds / 1e9;
    open_ms += (*figures)["open_ms"].get<double>();
    finished += (*figures)["finished"].get<bool>() ? 1 : 0;
    gigabytes += (*figures)["bytes"].get<double>() / 1e9;
    sender_cpu_s += figures->value("sender_cpu_s", 0.0);
    cpu_s += figures->value("cpu_s", 0.0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["Gbit/s"] = gbit / n;
  state.counters["open_ms"] = open_ms / n;
  state.counters["finished"] = finished / n;
  if (cpu_s > 0 && gigabytes > 0) {
    state.counters["sender_cpu_s/GB"] = sender_cpu_s / gigabytes;
    state.counters["cpu_s/GB"] = cpu_s / gigabytes;
  }
  return gbit / n;
}

}  // namespace telvo::carrier::testing
