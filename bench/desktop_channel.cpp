// Byte-channel throughput from the native side into a page (256 KiB
// messages) and the round trip of a sync command, in real WebKitGTK. Needs a
// display: run as `xvfb-run -a build/bench/bench_desktop_channel`.
#include <benchmark/benchmark.h>

#include <optional>

#include "gui_fixture.h"
#include "platform/desktop/args.h"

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
  constexpr size_t kMessage = 256 * 1024;
  const int per_round = 64;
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
  std::vector<uint8_t> message(kMessage, 0x5A);
  size_t expected = 0;
  for (auto _ : state) {
    std::thread sender([&] {
      for (int i = 0; i < per_round; ++i) shared.channel->send(std::span<const uint8_t>(message));
    });
    expected += kMessage * per_round;
    // The page resolves once everything has arrived.
    app.js("window.target = " + std::to_string(expected) +
           "; if (window.received < window.target) await new Promise((r) => { window.reached = r; });");
    sender.join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(expected));
}
BENCHMARK(BM_ChannelIntoPage)->Unit(benchmark::kMillisecond)->UseRealTime();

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
