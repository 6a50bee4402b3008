// Byte-channel throughput from the native side into a page (by message
// size, in Gbit per second) and the round trip of a sync command, in real WebKitGTK. Needs a
// display: run as `xvfb-run -a build/bench/bench_desktop_channel`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>

#include "gui_fixture.h"
#include "platform/desktop/ipc/args.h"

namespace telvo::desktop::testing {
namespace {

struct Shared {
  std::optional<Channel> channel;
};

TestApp& bench_app(Shared& shared) {
  static TestApp* app = nullptr;
  if (!app) {
    app = new TestApp([&shared](AppBuilder& builder) {
      builder.command("ping", [](const Invocation&) -> CommandResult { return nullptr; });
      builder.command("sink", [&shared](const Invocation& call) -> CommandResult {
        auto channel = channel_arg(call, "data");
        if (!channel) return std::unexpected(channel.error());
        shared.channel = *channel;
        return nullptr;
      });
    });
    app->wait_for_loads("main", 1);
  }
  return *app;
}

Shared shared;

void BM_ChannelIntoPage(benchmark::State& state) {
  auto& app = bench_app(shared);
  const auto message_size = static_cast<size_t>(state.range(0));
  // About 16 MiB a round, whatever the message size.
  const int per_round = static_cast<int>(std::max<size_t>(1, (16u << 20) / message_size));
  app.js(R"JS(
    window.received = 0;
    window.target = 0;
    window.reached = null;
    window.sink = new window.__TELVO__.Channel((b) => {
      window.received += b.byteLength;
      if (window.reached && window.received >= window.target) { const r = window.reached; window.reached = null; r(); }
    });
    await window.__TELVO__.invoke('sink', {data: window.sink});
  )JS");
  std::vector<uint8_t> message(message_size, 0x5A);
  size_t expected = 0;
  for (auto _ : state) {
    std::thread sender([&] {
      for (int i = 0; i < per_round; ++i) shared.channel->send(std::span<const uint8_t>(message));
    });
    expected += message_size * static_cast<size_t>(per_round);
    // The page resolves once everything has arrived.
    app.js("window.target = " + std::to_string(expected) +
           "; if (window.received < window.target) await new Promise((r) => { window.reached = r; });");
    sender.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(expected));
  state.counters["Gbit"] =
      benchmark::Counter(static_cast<double>(expected) * 8 / 1e9, benchmark::Counter::kIsRate);
}
// 262164 bytes: four carrier frames of 64 KiB, the batch the carrier's
// forwarder delivers while lane data streams in.
BENCHMARK(BM_ChannelIntoPage)->Arg(65536)->Arg(262144)->Arg(262164)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SyncCommandRoundTrip(benchmark::State& state) {
  auto& app = bench_app(shared);
  const int calls = 200;
  for (auto _ : state) {
    app.js("for (let i = 0; i < " + std::to_string(calls) + "; i++) await window.__TELVO__.invoke('ping');");
  }
  // Seconds per call, printed with its unit prefix (u for microseconds).
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * calls,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SyncCommandRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace telvo::desktop::testing
