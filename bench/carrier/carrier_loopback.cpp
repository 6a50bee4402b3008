// Two carriers in this process, connected directly over loopback and driven
// through their command bodies, move 64 KiB messages on lane "file"; in the
// same run two Chromium connections in one headless page do the same, and
// the last entry gives the carrier's goodput as a multiple of Chromium's.
// Reports goodput, CPU time per GB moved (both carriers together), and the
// time from `carrier_open` to all five lanes open on both sides against
// Chromium's time to open. The program moves itself into a loopback-only
// network namespace (root), so nothing reaches outside.
//
// The association's pacer clamps every path to 125,000,000 bytes/s (1 Gbit/s)
// and starts each association at 250 kB/s, so with it a loopback transfer
// measures the pacer rather than the carrier. The program therefore switches
// it off (`TELVO_SCTP_RATE=off`) unless the environment sets the switch:
// run with TELVO_SCTP_RATE=on for the paced figure. The entry's "paced"
// counter says which one ran.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "engine/sctp/pacing/knob.h"
#include "tests/carrier/pair/page_peer.h"
#include "tests/support/browser/browser_peer.h"

namespace {

// Before any association reads the switch, which it does once per process.
const bool pacer_switch_defaulted = [] { return setenv("TELVO_SCTP_RATE", "off", 0) == 0; }();

using telvo::carrier::testing::PageLog;
using telvo::carrier::testing::PagePeer;

constexpr size_t kMessage = 64 * 1024;
constexpr size_t kMessages = 1600;  // 100 MiB

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

bool in_private_network(benchmark::State& state) {
  static const auto network = telvo::testing::enter_loopback_only_network();
  if (!network) state.SkipWithError(network.error().c_str());
  return network.has_value();
}

std::optional<double> carrier_gbit;
std::optional<double> chromium_gbit;

void BM_CarrierLoopbackFile(benchmark::State& state) {
  if (!in_private_network(state)) return;
  double gbit = 0, open_ms = 0, cpu_per_gb = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    PagePeer a, b;
    b.keep_messages(false);
    const auto opening = std::chrono::steady_clock::now();
    if (auto connected = connect_pair(a, b, {}, false, std::chrono::seconds(20)); !connected) {
      state.SkipWithError(connected.error().c_str());
      return;
    }
    open_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - opening).count();

    const std::vector<uint8_t> message(kMessage, 0x5a);
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kMessages; ++i) {
      if (auto sent = a.send(4, message); !sent) {
        state.SkipWithError(sent.error().c_str());
        return;
      }
    }
    const bool done = b.wait_for([](const PageLog& log) { return log.message_count >= kMessages; },
                                 std::chrono::seconds(120));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    if (!done) {
      state.SkipWithError("the transfer did not finish");
      return;
    }
    state.SetIterationTime(seconds);
    const double moved = static_cast<double>(kMessages * kMessage);
    gbit += moved * 8 / seconds / 1e9;
    cpu_per_gb += cpu / (moved / 1e9);
    bytes += kMessages * kMessage;
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["Gbit/s"] = gbit / n;
  state.counters["cpu_s_per_GB"] = cpu_per_gb / n;
  state.counters["open_ms"] = open_ms / n;
  state.counters["paced"] = telvo::sctp::sctp_knob_enabled(telvo::sctp::kKnobRate) ? 1 : 0;
  carrier_gbit = gbit / n;
}
BENCHMARK(BM_CarrierLoopbackFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ChromiumLoopbackFile(benchmark::State& state) {
  if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  if (!in_private_network(state)) return;
  telvo::testing::BrowserPeer peer;
  if (!peer.error().empty()) {
    state.SkipWithError(peer.error().c_str());
    return;
  }
  double gbit = 0, open_ms = 0;
  for (auto _ : state) {
    auto transfer = peer.loopback_transfer(kMessages, kMessage);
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
  chromium_gbit = gbit / n;
}
BENCHMARK(BM_ChromiumLoopbackFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The carrier's goodput over Chromium's, from the two entries above.
void BM_CarrierOverChromium(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(carrier_gbit);
  if (!carrier_gbit || !chromium_gbit || *chromium_gbit <= 0) {
    state.SkipWithError("both transfers must have run");
    return;
  }
  state.counters["ratio"] = *carrier_gbit / *chromium_gbit;
}
BENCHMARK(BM_CarrierOverChromium)->Iterations(1);

}  // namespace
