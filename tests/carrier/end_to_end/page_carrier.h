#pragma once
// The application's bundled page as a carrier user, for tests and benchmarks
// under Xvfb: script run in the page; helpers installed there that open a
// carrier with the page's own carrier module (so through the real bridge and
// a byte channel of the page); and one carrier with a Chromium peer at the
// other end, signalled through the test.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/desktop/app.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::app::testing {

using telvo::testing::BrowserPeer;
using telvo::testing::Json;

// Runs the default main context for `ms` milliseconds.
void pump(int ms);

// FNV-1a, as the page's helpers compute it over received messages.
uint32_t fnv1a(std::span<const uint8_t> bytes);

class Page {
 public:
  explicit Page(WebKitWebView* view) : view_(view) {}

  // Runs `body` as the body of an async function in the page, running the
  // main loop meanwhile; its value, or {"threw": text}.
  Json run(const std::string& body, int seconds = 30);
  // The command's answer as {"ok": value}, or {"error": text}.
  Json invoke(const std::string& command, const Json& args);
  // Waits until the bundled page has found the bridge, then installs the
  // helpers (again after every load); false when the page never got there.
  bool ready();

 private:
  WebKitWebView* view_;
};

bool threw(const Json& value);

// The assembled application (the build the executable's entry runs) started
// in this process, with its window's web view and the bundled page ready.
struct RunningApp {
  std::unique_ptr<desktop::App> app;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Page> page;
};
std::expected<RunningApp, std::string> start_application();

// A request to the Chromium peer and its reply, running the main loop
// meanwhile (the application's page and byte channels need it).
std::expected<Json, std::string> call_pumping(BrowserPeer& peer, Json request, int seconds = 30);
// The oldest event of the Chromium peer that `match` accepts, running the
// main loop meanwhile.
std::optional<Json> event_pumping(BrowserPeer& peer, const std::function<bool(const Json&)>& match, int seconds = 20);
std::optional<Json> event_pumping(BrowserPeer& peer, std::string_view kind, int ref, int seconds = 20);

// One carrier of the page and its Chromium peer, from open to close.
class Connection {
 public:
  Connection(Page& page, BrowserPeer& peer) : page_(page), peer_(peer) {}

  // Opens the page's carrier and Chromium's connection (the carrier's five
  // lanes as negotiated channels), signals, and waits until all lanes are
  // open on both sides. Records a test failure when it cannot.
  void open(const Json& page_servers, bool relay_only, const Json& browser_servers, const std::string& policy);

  // Takes what the page has seen: hands local candidates to Chromium and
  // notes the rest.
  void collect();

  // Collects until `done` holds; false after `seconds`.
  template <class Done>
  bool wait(Done done, int seconds = 20) {
    const gint64 until = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    for (;;) {
      collect();
      if (done()) return true;
      if (g_get_monotonic_time() > until) return false;
      pump(20);
    }
  }

  Json run(const std::string& body, int seconds = 30) { return page_.run(body, seconds); }
  std::string path();

  uint32_t id = 0;
  std::vector<int> lanes;  // Chromium's channel refs, by lane
  bool page_open = false;
  std::string final_state;
  std::vector<Json> events;
  std::vector<Json> buffered;
  // Messages the page received: lane, size and FNV-1a of the bytes.
  std::set<std::tuple<int, size_t, uint32_t>> data;

 private:
  Page& page_;
  BrowserPeer& peer_;
};

}  // namespace telvo::app::testing
