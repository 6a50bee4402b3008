// Goodput from a headless Chromium into the application's page: the
// assembled application runs in this process, its bundled page opens a
// carrier through the real IPC bridge to a Chromium peer, Chromium sends
// 64 KiB messages on "file" as fast as its buffered amount lets it, and the
// page counts what its carrier's byte channel brings. The figure is the bytes
// that arrived after the first message over the time from the first to the
// last message arriving in the page.
//
// Needs a display, a session bus and a loopback-only network, as the
// end-to-end tests have them:
//   tests/support/browser/in_netns.sh tests/platform/desktop/gui_run.sh build/bench/bench_page_goodput
// (as root). For reference, the last entry runs the byte channel's own
// benchmark (bench_desktop_channel, the native side sending the batch size
// the forwarder delivers straight into a page) in a child process, so both
// figures come from the same machine at the same time.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "tests/carrier/end_to_end/page_carrier.h"

namespace {

using namespace telvo::app::testing;

constexpr size_t kMessage = 64 * 1024;
constexpr size_t kMessages = 1600;  // 100 MiB

// CPU seconds of this process so far: the application's side of the
// transfer (I/O thread, forwarder, GUI thread, WebKit's threads in the
// application; not its web process).
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Why this process must not start a browser here, or the empty text.
std::string unfit_surroundings() {
  if (!std::getenv("DISPLAY")) return "no display: run under tests/platform/desktop/gui_run.sh";
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return "no session bus: run under tests/platform/desktop/gui_run.sh";
  if (struct if_nameindex* names = if_nameindex()) {
    bool loopback_only = true;
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) loopback_only &= std::string(n->if_name) == "lo";
    if_freenameindex(names);
    if (!loopback_only) return "not in a loopback-only network: run under tests/support/browser/in_netns.sh";
  }
  return telvo::testing::browser_missing();
}

// The application, its page and one open carrier to Chromium, made once and
// kept for every benchmark of the run (one application per process).
struct Stage {
  std::unique_ptr<telvo::desktop::App> app;
  std::unique_ptr<Page> page;
  std::unique_ptr<BrowserPeer> peer;
  std::unique_ptr<Connection> carrier;
  std::string error;

  Stage() {
    error = unfit_surroundings();
    if (!error.empty()) return;
    // The application's files go to a directory of this run only.
    char xdg[] = "/tmp/telvo-page-goodput-XXXXXX";
    if (!mkdtemp(xdg)) {
      error = "no temporary directory";
      return;
    }
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) setenv(name, xdg, 1);
    char program[] = "telvo-os-remote-control";
    char* argv[] = {program, nullptr};
    auto built = telvo::app::build_application(1, argv);
    if (!built) {
      error = built.error();
      return;
    }
    app = std::move(*built);
    app->start();
    WebKitWebView* view = nullptr;
    for (int i = 0; i < 400 && view == nullptr; ++i) {
      app->with_webview("main", [&](WebKitWebView* v) { view = v; });
      pump(10);
    }
    if (!view) {
      error = "no web view";
      return;
    }
    page = std::make_unique<Page>(view);
    if (!page->ready()) {
      error = "the page never reached the application";
      return;
    }
    peer = std::make_unique<BrowserPeer>();
    if (!peer->error().empty()) {
      error = peer->error();
      return;
    }
    carrier = std::make_unique<Connection>(*page, *peer);
    carrier->open(Json::array(), false, Json::array(), "all");
    if (!carrier->page_open || carrier->lanes.size() != 5) {
      error = "the carrier did not open";
      return;
    }
    const Json counting = carrier->run("e2e.countFile = true;");
    if (threw(counting)) error = counting.dump();
    if (error.empty() && !call_pumping(*peer, {{"cmd", "mode"}, {"ref", carrier->lanes[4]}, {"mode", "count"}})) {
      error = "Chromium's channel mode";
    }
  }
};

Stage& stage() {
  // Left to the end of the process: Chromium's driver goes with its pipes,
  // and the PID namespace ends whatever outlives it.
  static auto* made = new Stage;
  return *made;
}

// The reply to request `id` of the Chromium peer, running the main loop
// meanwhile.
std::expected<Json, std::string> call_reply(BrowserPeer& peer, int64_t id) {
  for (int waited = 0; waited < 60000; waited += 5) {
    if (auto reply = peer.take_reply(id)) return *reply;
    pump(5);
  }
  return std::unexpected("no reply in time");
}

void BM_ChromiumIntoPageFile(benchmark::State& state) {
  Stage& s = stage();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  const uint64_t total = uint64_t{kMessages} * kMessage;
  double gbit = 0;
  double cpu = 0;
  for (auto _ : state) {
    const Json reset = s.carrier->run("e2e.fileReset();");
    if (threw(reset)) {
      state.SkipWithError(reset.dump().c_str());
      return;
    }
    const double cpu_before = cpu_seconds();
    const int64_t burst = s.peer->post(
        {{"cmd", "burst"}, {"ref", s.carrier->lanes[4]}, {"count", kMessages}, {"size", kMessage}});
    const Json got = s.carrier->run("return await e2e.fileReceived(" + std::to_string(total) + ");", 120);
    if (threw(got) || !got.contains("ms")) {
      state.SkipWithError(("page: " + got.dump()).c_str());
      return;
    }
    // The burst has ended on Chromium's side once everything has arrived.
    auto sent = call_reply(*s.peer, burst);
    if (!sent) {
      state.SkipWithError(("Chromium: " + sent.error()).c_str());
      return;
    }
    cpu += cpu_seconds() - cpu_before;
    const double seconds = got["ms"].get<double>() / 1000;
    state.SetIterationTime(seconds);
    gbit += static_cast<double>(total - kMessage) * 8 / seconds / 1e9;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total) * state.iterations());
  const auto n = static_cast<double>(state.iterations());
  state.counters["Gbit/s"] = gbit / n;
  state.counters["app_cpu_s_per_GB"] = cpu / (static_cast<double>(total) * n / 1e9);
}
BENCHMARK(BM_ChromiumIntoPageFile)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The byte channel's ceiling for the forwarder's batches of four 64 KiB
// frames: bench_desktop_channel's figure, run now in a child process (it
// needs an application of its own).
void BM_ByteChannelCeiling(benchmark::State& state) {
  const std::string command = std::string(TELVO_DESKTOP_CHANNEL_BENCH) +
                              " --benchmark_filter=ChannelIntoPage/262164 --benchmark_format=json 2>/dev/null";
  double gbit = 0;
  for (auto _ : state) {
    std::string out;
    if (FILE* child = popen(command.c_str(), "r")) {
      char chunk[4096];
      for (size_t got; (got = fread(chunk, 1, sizeof chunk, child)) > 0;) out.append(chunk, got);
      pclose(child);
    }
    const Json report = Json::parse(out, nullptr, false);
    const Json* entry = report.is_object() && report.contains("benchmarks") && !report["benchmarks"].empty()
                            ? &report["benchmarks"][0]
                            : nullptr;
    if (!entry || !entry->contains("Gbit")) {
      state.SkipWithError("bench_desktop_channel gave no figure");
      return;
    }
    gbit += (*entry)["Gbit"].get<double>();
  }
  state.counters["Gbit/s"] = gbit / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ByteChannelCeiling)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
