// Goodput of 10 MiB on lane "file" over a lossy loopback path: two carriers
// (pacer on, then off) beside two Chromium peer connections in one page,
// each at 0, 1, 2, 5 and 10 % loss. The loss is per datagram and silent: an
// nftables drop at prerouting in the program's own loopback-only network
// namespace, with UDP segmentation off so each datagram of a segmented send
// takes its own chance (as root). The carrier entries run in a child process
// each (the pacer switch is read once per process) and give their goodput as
// a multiple of Chromium's at the same loss ("vs_chromium"), with the CPU
// seconds per GB of the sending carrier's I/O thread and of the whole child
// (both carriers); the unpaced entry gives the paced goodput as a share of
// its own ("paced_share").
//
// Settings (environment): TELVO_BENCH_LOSSES (percent list, default
// 0,1,2,5,10), TELVO_BENCH_BYTES (default 10485760), TELVO_BENCH_RUNS
// (iterations per entry, default 1), TELVO_BENCH_LIMIT_S (a transfer that
// has not finished by then counts what arrived, default 30).
// TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER and TELVO_BENCH_RATE_MBIT put
// the tests' UDP relay on every path, the carrier's and Chromium's alike
// (tests/carrier/real_path/path_relay.h).
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "bench/carrier/transfer_runs.h"
#include "tests/carrier/real_path/bench_stage.h"
#include "tests/support/net/lossy_path.h"

namespace {

using namespace telvo::carrier::testing;

constexpr size_t kSize = 64 * 1024;
const size_t kBytes = setting("TELVO_BENCH_BYTES", 10u << 20);
const size_t kRuns = setting("TELVO_BENCH_RUNS", 1);
const size_t kLimitS = setting("TELVO_BENCH_LIMIT_S", 30);

std::map<double, double> chromium_gbit;  // by loss
std::map<double, double> paced_gbit;     // by loss

void count_dropped(benchmark::State& state) {
  if (auto dropped = telvo::testing::udp_datagrams_dropped()) {
    state.counters["dropped"] = static_cast<double>(*dropped) / static_cast<double>(state.iterations());
  }
}

void chromium_goodput(benchmark::State& state, double loss) {
  auto* peer = entry_chromium(state);
  if (peer == nullptr) return;
  if (!set_entry_loss(state, loss)) return;
  double gbit = 0, open_ms = 0;
  for (auto _ : state) {
    auto transfer = peer->loopback_transfer((kBytes + kSize - 1) / kSize, kSize, chromium_route());
    if (!transfer) {
      state.SkipWithError(transfer.error().c_str());
      return;
    }
    state.SetIterationTime(transfer->seconds);
    gbit += transfer->gbit_per_s();
    open_ms += transfer->open_ms;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["Gbit/s"] = gbit / n;
  state.counters["open_ms"] = open_ms / n;
  count_dropped(state);
  chromium_gbit[loss] = gbit / n;
}

void carrier_goodput(benchmark::State& state, double loss, bool paced) {
  if (!set_entry_loss(state, loss)) return;
  const auto gbit =
      run_transfers(state, {"goodput", arg("bytes", kBytes), arg("size", kSize), arg("limit_s", kLimitS)}, paced);
  if (!gbit) return;
  count_dropped(state);
  if (auto c = chromium_gbit.find(loss); c != chromium_gbit.end() && c->second > 0) {
    state.counters["vs_chromium"] = *gbit / c->second;
  }
  if (paced) paced_gbit[loss] = *gbit;
  if (auto p = paced_gbit.find(loss); !paced && p != paced_gbit.end() && *gbit > 0) {
    state.counters["paced_share"] = p->second / *gbit;
  }
}

const bool registered = [] {
  for (const double loss : setting_list("TELVO_BENCH_LOSSES", {0, 1, 2, 5, 10})) {
    const std::string at = "/loss:" + percent_text(loss);
    const auto entry = [](benchmark::internal::Benchmark* b) {
      b->UseManualTime()->Iterations(static_cast<benchmark::IterationCount>(kRuns))->Unit(benchmark::kMillisecond);
    };
    entry(benchmark::RegisterBenchmark(("Goodput/Chromium" + at).c_str(),
                                       [loss](benchmark::State& s) { chromium_goodput(s, loss); }));
    entry(benchmark::RegisterBenchmark(("Goodput/Carrier/paced" + at).c_str(),
                                       [loss](benchmark::State& s) { carrier_goodput(s, loss, true); }));
    entry(benchmark::RegisterBenchmark(("Goodput/Carrier/unpaced" + at).c_str(),
                                       [loss](benchmark::State& s) { carrier_goodput(s, loss, false); }));
  }
  return true;
}();

}  // namespace
