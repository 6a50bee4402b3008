// Goodput on WAN-like paths. Every path is the tests' UDP relay: a one-way
// delay of half the round trip, each way limited to 50 Mbit/s (of UDP
// payload) behind a 64 KiB queue that drops what finds it full, and random
// loss of its own each way (0, 1 and 3 %), inside the program's
// loopback-only network namespace (as root). For each path, 32 MiB on
// "file" from a paced carrier, from an unpaced one (TELVO_SCTP_RATE=off),
// and between two Chromium peer connections in one page, each through a
// relay of that path of its own, with 16-byte round trips on "in" one at a
// time beside the transfer. Every entry runs in a child process
// (real_path_carrier; the pacer switch is read once per process), Chromium's
// too, so all three cross the same relay code with the same settings.
//
// Per transfer: "Mbit/s" (goodput), "share" (of the bottleneck's rate),
// "queue_drops" (datagrams of the transfer the full queue dropped) and
// "queue_drop_%" (of those of the sender's that reached the queue; the
// random loss, "lost", comes on top), "in_p50_ms" and "in_p99_ms" over
// "round_trips", "finished" (all 32 MiB arrived within the limit) and, for
// the carriers, "vs_chromium" (goodput over Chromium's on the same path).
//
// Then one bottleneck shared by two flows, each kept full, at each round
// trip without random loss: two carriers (the second joins after 3 s), and a
// carrier joining two Chromium peer connections that run first; after a
// further 2 s, each flow's share of the bottleneck over a 10 s window as the
// relay forwarded it, its queue drops in the window, the time it forwarded
// nothing ("stalled_s"), and the first flow's share while it was alone. The
// last entry prints every figure as two Markdown tables.
//
// Settings (environment): TELVO_BENCH_WAN_RTTS (ms, default 20,50),
// TELVO_BENCH_WAN_LOSSES (percent, default 0,1,3), TELVO_BENCH_RATE_MBIT
// (default 50), TELVO_BENCH_QUEUE_KB (default 64), TELVO_BENCH_WAN_BYTES
// (default 33554432), TELVO_BENCH_LIMIT_S (a transfer still going then
// counts what arrived, default 20), TELVO_BENCH_JOIN_S (default 3),
// TELVO_BENCH_WINDOW_S (default 10), TELVO_BENCH_SHARED_UNPACED (1, the
// default: the shared entries with unpaced carriers too; 0: paced only).
// TELVO_BENCH_REORDER, when set, reorders on every path as well.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/carrier/real_path/bench_stage.h"

namespace {

using namespace telvo::carrier::testing;

constexpr size_t kSize = 64 * 1024;
constexpr size_t kPing = 16;
const std::vector<double> kRtts = setting_list("TELVO_BENCH_WAN_RTTS", {20, 50});
const std::vector<double> kLosses = setting_list("TELVO_BENCH_WAN_LOSSES", {0, 1, 3});
const size_t kRateMbit = setting("TELVO_BENCH_RATE_MBIT", 50);
const size_t kQueueKb = setting("TELVO_BENCH_QUEUE_KB", 64);
const size_t kBytes = setting("TELVO_BENCH_WAN_BYTES", 32u << 20);
const size_t kLimitS = setting("TELVO_BENCH_LIMIT_S", 20);
const size_t kJoinS = setting("TELVO_BENCH_JOIN_S", 3);
const size_t kWindowS = setting("TELVO_BENCH_WINDOW_S", 10);
const bool kSharedUnpaced = setting("TELVO_BENCH_SHARED_UNPACED", 1) != 0;

std::string number(double value, const char* format = "%g") {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The relay's settings for a path, as the child reads them.
std::vector<std::string> path_env(double rtt_ms, double loss) {
  return {"TELVO_BENCH_DELAY_MS=" + number(rtt_ms / 2), "TELVO_BENCH_RATE_MBIT=" + std::to_string(kRateMbit),
          "TELVO_BENCH_QUEUE_KB=" + std::to_string(kQueueKb), "TELVO_BENCH_PATH_LOSS=" + number(loss)};
}

std::string path_name(double rtt_ms, double loss) { return "rtt:" + number(rtt_ms) + "ms/loss:" + percent_text(loss); }

double share_of_rate(double bytes, double seconds) {
  return seconds > 0 ? bytes * 8 / seconds / (static_cast<double>(kRateMbit) * 1e6) : 0;
}

double percent_of(double part, double whole) { return whole > 0 ? 100 * part / whole : 0; }

// One transfer's figures, for the counters and the closing table.
struct Transfer {
  double mbit = 0, share = 0, queue_drops = 0, queue_drop_percent = 0, lost = 0, p50 = 0, p99 = 0;
  bool finished = false;
};
// By path name, then "Chromium", "paced", "unpaced".
std::map<std::string, std::map<std::string, Transfer>> transfers;
std::vector<std::string> transfer_paths;

struct Shared {
  std::string name, first, second;
  double first_share = 0, second_share = 0, first_alone = 0, first_stalled = 0, second_stalled = 0;
  double first_drop_percent = 0, second_drop_percent = 0;
};
std::vector<Shared> shared_runs;

void transfer(benchmark::State& state, double rtt_ms, double loss, std::optional<bool> paced) {
  if (!set_entry_loss(state, 0)) return;
  const std::string sender = paced ? (*paced ? "paced" : "unpaced") : "Chromium";
  Transfer t;
  for (auto _ : state) {
    auto figures = run_carrier_scenario({paced ? "goodput" : "chromium_goodput", arg("bytes", kBytes),
                                         arg("size", kSize), arg("ping", kPing), arg("limit_s", kLimitS)},
                                        paced, path_env(rtt_ms, loss));
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return;
    }
    const Json& f = *figures;
    const double seconds = f["seconds"].get<double>();
    state.SetIterationTime(seconds);
    const double bytes = f["bytes"].get<double>();
    const auto rtt = f["rtt_ms"].get<std::vector<double>>();
    const Json& data = f["data"];
    t = {.mbit = seconds > 0 ? bytes * 8 / seconds / 1e6 : 0,
         .share = share_of_rate(bytes, seconds),
         .queue_drops = data["queue_dropped"].get<double>(),
         .queue_drop_percent = percent_of(data["queue_dropped"].get<double>(), data["arrived"].get<double>()),
         .lost = data["lost"].get<double>(),
         .p50 = percentile(rtt, 50),
         .p99 = percentile(rtt, 99),
         .finished = f["finished"].get<bool>()};
    state.counters["round_trips"] = static_cast<double>(rtt.size());
    state.counters["open_ms"] = f["open_ms"].get<double>();
  }
  state.counters["Mbit/s"] = t.mbit;
  state.counters["share"] = t.share;
  state.counters["queue_drops"] = t.queue_drops;
  state.counters["queue_drop_%"] = t.queue_drop_percent;
  state.counters["lost"] = t.lost;
  state.counters["in_p50_ms"] = t.p50;
  state.counters["in_p99_ms"] = t.p99;
  state.counters["finished"] = t.finished ? 1 : 0;
  auto& path = transfers[path_name(rtt_ms, loss)];
  if (paced) {
    if (auto c = path.find("Chromium"); c != path.end() && c->second.mbit > 0) {
      state.counters["vs_chromium"] = t.mbit / c->second.mbit;
    }
  }
  path[sender] = t;
}

void shared(benchmark::State& state, double rtt_ms, bool chromium_first, bool paced) {
  if (!set_entry_loss(state, 0)) return;
  Shared s{.name = std::string(chromium_first ? "carrier joins Chromium" : "carrier joins carrier") + ", " +
                   (paced ? "paced" : "unpaced") + ", " + number(rtt_ms) + " ms",
           .first = chromium_first ? "chromium" : "first",
           .second = chromium_first ? "carrier" : "second"};
  for (auto _ : state) {
    auto figures = run_carrier_scenario(
        {chromium_first ? "shared_chromium" : "shared_carriers", arg("join_s", kJoinS), arg("window_s", kWindowS)},
        paced, path_env(rtt_ms, 0));
    if (!figures) {
      state.SkipWithError(figures.error().c_str());
      return;
    }
    const Json& f = *figures;
    const double window_s = f["window_s"].get<double>();
    state.SetIterationTime(window_s);
    const auto flow = [&](const Json& of, double& share, double& stalled, double& drop_percent) {
      share = share_of_rate(of["window_bytes"].get<double>(), window_s);
      stalled = of["stalled_s"].get<double>();
      drop_percent = percent_of(of["data"]["queue_dropped"].get<double>(), of["data"]["arrived"].get<double>());
    };
    flow(f["first"], s.first_share, s.first_stalled, s.first_drop_percent);
    flow(f["second"], s.second_share, s.second_stalled, s.second_drop_percent);
    s.first_alone = share_of_rate(f["first"]["alone_bytes"].get<double>(), f["first"]["alone_s"].get<double>());
  }
  state.counters[s.first + "_share"] = s.first_share;
  state.counters[s.second + "_share"] = s.second_share;
  state.counters[s.first + "_alone_share"] = s.first_alone;
  state.counters[s.first + "_stalled_s"] = s.first_stalled;
  state.counters[s.second + "_stalled_s"] = s.second_stalled;
  state.counters[s.first + "_queue_drop_%"] = s.first_drop_percent;
  state.counters[s.second + "_queue_drop_%"] = s.second_drop_percent;
  shared_runs.push_back(s);
}

void print_tables(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::printf(
      "\n| path | sender | Mbit/s | share | queue drops | queue drop %% | random loss | in p50 ms | in p99 ms |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& path : transfer_paths) {
    for (const char* sender : {"paced", "unpaced", "Chromium"}) {
      const auto found = transfers[path].find(sender);
      if (found == transfers[path].end()) continue;
      const Transfer& t = found->second;
      std::printf("| %s | %s | %.1f%s | %.2f | %.0f | %.2f | %.0f | %.1f | %.1f |\n", path.c_str(), sender, t.mbit,
                  t.finished ? "" : " (limit)", t.share, t.queue_drops, t.queue_drop_percent, t.lost, t.p50, t.p99);
    }
  }
  if (!shared_runs.empty()) {
    std::printf(
        "\n| shared bottleneck | first flow alone | first share | second share | stalled s (first / second) "
        "| queue drop %% (first / second) |\n|---|---|---|---|---|---|\n");
    for (const Shared& s : shared_runs) {
      std::printf("| %s | %.2f | %.2f (%s) | %.2f (%s) | %.1f / %.1f | %.2f / %.2f |\n", s.name.c_str(), s.first_alone,
                  s.first_share, s.first.c_str(), s.second_share, s.second.c_str(), s.first_stalled, s.second_stalled,
                  s.first_drop_percent, s.second_drop_percent);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

const bool registered = [] {
  const auto entry = [](benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
  };
  for (const double rtt : kRtts) {
    for (const double loss : kLosses) {
      const std::string at = "/" + path_name(rtt, loss);
      transfer_paths.push_back(path_name(rtt, loss));
      entry(benchmark::RegisterBenchmark(("Wan/Chromium" + at).c_str(),
                                         [=](benchmark::State& s) { transfer(s, rtt, loss, std::nullopt); }));
      for (const bool paced : {true, false}) {
        entry(benchmark::RegisterBenchmark(("Wan/Carrier/" + std::string(paced ? "paced" : "unpaced") + at).c_str(),
                                           [=](benchmark::State& s) { transfer(s, rtt, loss, paced); }));
      }
    }
  }
  for (const double rtt : kRtts) {
    for (const bool paced : {true, false}) {
      if (!paced && !kSharedUnpaced) continue;
      const std::string at = std::string(paced ? "/paced" : "/unpaced") + "/rtt:" + number(rtt) + "ms";
      entry(benchmark::RegisterBenchmark(("Shared/TwoCarriers" + at).c_str(),
                                         [=](benchmark::State& s) { shared(s, rtt, false, paced); }));
      entry(benchmark::RegisterBenchmark(("Shared/CarrierJoinsChromium" + at).c_str(),
                                         [=](benchmark::State& s) { shared(s, rtt, true, paced); }));
    }
  }
  benchmark::RegisterBenchmark("Wan/Tables", print_tables)->Iterations(1);
  return true;
}();

}  // namespace
