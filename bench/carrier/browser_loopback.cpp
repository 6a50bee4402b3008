// Chromium's own figures for the carrier's comparison: two RTCPeerConnections
// in one headless Chromium page, connected directly over loopback with the
// carrier's five negotiated lanes, move 64 KiB messages on "file". Reports
// goodput and the time from creating the connections to all five lanes open.
// The program moves itself into a loopback-only network namespace (root), so
// the browser reaches nothing outside.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "tests/support/browser/browser_peer.h"

namespace {

using telvo::testing::BrowserPeer;

constexpr size_t kMessage = 64 * 1024;
constexpr size_t kMessages = 1600;  // 100 MiB

void BM_ChromiumLoopbackFile(benchmark::State& state) {
  if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) {
    state.SkipWithError(missing.c_str());
    return;
  }
  static const auto network = telvo::testing::enter_loopback_only_network();
  if (!network) {
    state.SkipWithError(network.error().c_str());
    return;
  }
  BrowserPeer peer;
  if (!peer.error().empty()) {
    state.SkipWithError(peer.error().c_str());
    return;
  }
  double open_ms = 0;
  double gbit = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto transfer = peer.loopback_transfer(kMessages, kMessage);
    if (!transfer) {
      state.SkipWithError(transfer.error().c_str());
      return;
    }
    state.SetIterationTime(transfer->seconds);
    open_ms += transfer->open_ms;
    gbit += transfer->gbit_per_s();
    bytes += transfer->bytes;
  }
  const auto n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["Gbit/s"] = gbit / n;
  state.counters["open_ms"] = open_ms / n;
}
BENCHMARK(BM_ChromiumLoopbackFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
