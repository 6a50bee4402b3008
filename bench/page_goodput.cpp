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
// (as root). The byte channel's own ceiling for the same batch size is
// BM_ChannelIntoPage/262164 of bench_desktop_channel.
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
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
    std::optional<std::expected<Json, std::string>> sent;
    while (!(sent = s.peer->take_reply(burst))) pump(5);
    if (!*sent) {
      state.SkipWithError(("Chromium: " + sent->error()).c_str());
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

}  // namespace
