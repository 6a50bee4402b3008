// 16-byte moves on lane "mv" (unordered, no retransmission), one every 8 ms,
// while "file" runs at full speed in the same direction (at most 8 MiB
// waiting at the sender, as a page keeps its buffered amount): the share of
// the moves that arrive. A carrier (pacer as the environment sets it, on by
// default; in a child process) to a Chromium page that answers it, beside
// two Chromium peer connections in one page, in the same run. Also reports
// what "file" moved meanwhile. The loss is the silent per-datagram drop of
// the program's own loopback-only network namespace (as root).
//
// Settings (environment): TELVO_BENCH_MOVES (default 1000, 8 s),
// TELVO_BENCH_MOVE_LOSSES (percent list, default 0), TELVO_BENCH_LIMIT_S
// (the moves stop after this many seconds, default 30).
// TELVO_BENCH_DELAY_MS, TELVO_BENCH_REORDER and TELVO_BENCH_RATE_MBIT put
// the tests' UDP relay on every path, the carrier's and Chromium's alike
// (tests/carrier/real_path/path_relay.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "tests/carrier/real_path/bench_stage.h"

namespace {

using namespace telvo::carrier::testing;

constexpr size_t kMove = 16;
constexpr size_t kIntervalMs = 8;
const size_t kMoves = setting("TELVO_BENCH_MOVES", 1000);
const size_t kLimitS = setting("TELVO_BENCH_LIMIT_S", 30);

void report(benchmark::State& state, size_t sent, size_t arrived, double file_gbit) {
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["arrived"] = static_cast<double>(arrived);
  state.counters["arrived_%"] = sent > 0 ? 100.0 * static_cast<double>(arrived) / static_cast<double>(sent) : 0;
  state.counters["file_Gbit/s"] = file_gbit;
}

void carrier_moves(benchmark::State& state, double loss) {
  if (!set_entry_loss(state, loss)) return;
  size_t sent = 0;
  size_t arrived = 0;
  double file_gbit = 0;
  for (auto _ : state) {
    auto figures = run_carrier_scenario({"moves_to_browser", arg("count", kMoves), arg("size", kMove),
                                         arg("interval_ms", kIntervalMs), arg("limit_s", kLimitS)},
                                        std::nullopt);
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return;
    }
    sent = (*figures)["moves_sent"].get<size_t>();
    arrived = (*figures)["moves_arrived"].get<size_t>();
    file_gbit = (*figures)["file_gbit"].get<double>();
    state.counters["paced"] = (*figures)["paced"].get<bool>() ? 1 : 0;
    if (const auto stopped = (*figures)["stopped"].get<std::string>(); !stopped.empty()) {
      state.SetLabel("stopped early: " + stopped);
    }
    state.SetIterationTime(static_cast<double>(sent * kIntervalMs) / 1000);
  }
  report(state, sent, arrived, file_gbit);
}

void chromium_moves(benchmark::State& state, double loss) {
  auto* peer = entry_chromium(state);
  if (peer == nullptr) return;
  if (!set_entry_loss(state, loss)) return;
  telvo::testing::BrowserMoves moves;
  for (auto _ : state) {
    auto got = peer->loopback_moves(kMoves, kMove, std::chrono::milliseconds(kIntervalMs),
                                       std::chrono::seconds(kLimitS), chromium_route());
    if (!got) {
      state.SkipWithError(got.error().c_str());
      return;
    }
    moves = *got;
    state.SetIterationTime(static_cast<double>(moves.sent * kIntervalMs) / 1000);
  }
  report(state, moves.sent, moves.arrived, moves.file_gbit_per_s);
}

const bool registered = [] {
  for (const double loss : setting_list("TELVO_BENCH_MOVE_LOSSES", {0})) {
    const std::string at = "/beside_file/loss:" + percent_text(loss);
    benchmark::RegisterBenchmark(("Moves/Carrier" + at).c_str(),
                                 [loss](benchmark::State& s) { carrier_moves(s, loss); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Moves/Chromium" + at).c_str(),
                                 [loss](benchmark::State& s) { chromium_moves(s, loss); })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
