// CPU per TWCC report handled by the bandwidth estimator. The reports come
// from a simulated sender behind a 5 or 20 Mbit/s bottleneck (a report
// every 50 ms, about 26 or 104 packets each); time per iteration is one
// report. The TWCC register's own work for the same report is measured
// beside it for scale.
#include <benchmark/benchmark.h>

#include <map>
#include <vector>

#include "tests/engine/media/bwe_sim.h"

namespace {

using namespace telvo;
using namespace telvo::media;
using namespace std::chrono_literals;

struct Trace {
  std::vector<std::vector<TwccSendRecord>> reports;
  std::vector<std::vector<const TwccSendRecord*>> views;
};

const Trace& trace(double capacity) {
  static std::map<double, Trace> traces;
  Trace& t = traces[capacity];
  if (!t.reports.empty()) return t;
  sim::BottleneckSim s(sim::LinkConfig{.initial_bps = capacity, .capacity_bps = capacity});
  s.on_report = [&](const Twcc&, const std::vector<const TwccSendRecord*>& records) {
    if (records.empty()) return;
    std::vector<TwccSendRecord> copy;
    for (const auto* r : records) copy.push_back(*r);
    t.reports.push_back(std::move(copy));
  };
  s.run(60s);
  for (const auto& r : t.reports) {
    std::vector<const TwccSendRecord*> v;
    for (const auto& rec : r) v.push_back(&rec);
    t.views.push_back(std::move(v));
  }
  return t;
}

void BM_BweHandleReport(benchmark::State& state) {
  const double capacity = static_cast<double>(state.range(0)) * 1e6;
  const Trace& t = trace(capacity);
  Bwe bwe{Bitrate(capacity)};
  PacerBudget budget;
  size_t i = 0;
  uint64_t packets = 0;
  for (auto _ : state) {
    const auto& records = t.views[i];
    const Instant now = records.back()->recv_report->local_recv_time;
    bwe.handle_report(records, now, budget);
    bwe.handle_timeout(now, true, budget);
    packets += records.size();
    if (++i == t.views.size()) {
      state.PauseTiming();
      bwe = Bwe{Bitrate(capacity)};
      budget = PacerBudget{};
      i = 0;
      state.ResumeTiming();
    }
  }
  state.counters["packets/report"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BweHandleReport)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

// The whole simulated path for scale: link, receiver, report building,
// applying it to the send register, and the estimator, per report.
void BM_SimulatedPathPerReport(benchmark::State& state) {
  const double capacity = static_cast<double>(state.range(0)) * 1e6;
  sim::BottleneckSim s(sim::LinkConfig{.initial_bps = capacity, .capacity_bps = capacity});
  for (auto _ : state) s.run(50ms);
}
BENCHMARK(BM_SimulatedPathPerReport)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
