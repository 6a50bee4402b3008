#include "tests/carrier/end_to_end/page_carrier.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/application.h"

namespace telvo::app::testing {
namespace {

// Installed once per page load. Every received message is recorded by its
// lane, size and hash, except that with `e2e.countFile` set the 64 KiB
// messages of lane "file" are only counted (for benchmarks).
constexpr const char* kPageHelpers = R"JS(
if (!window.e2e) {
  const fnv = (bytes) => {
    let h = 0x811c9dc5;
    for (const b of bytes) { h ^= b; h = Math.imul(h, 0x01000193) >>> 0; }
    return h >>> 0;
  };
  const pattern = (seed, size) => {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i++) bytes[i] = (seed + i) & 255;
    return bytes;
  };
  let got = { events: [], data: [], errors: [] };
  let carrier = null;
  const file = { bytes: 0, firstAt: null, lastAt: null, waiters: [] };
  window.e2e = {
    countFile: false,
    async open(iceServers, relayOnly) {
      const { NativeCarrier } = await import('./carrier-native.mjs');
      carrier = await NativeCarrier.open({ iceServers, relayOnly }, {
        onEvent: (e) => got.events.push(e),
        onData: (lane, bytes) => {
          if (window.e2e.countFile && lane === 4 && bytes.byteLength === 65536) {
            const now = performance.now();
            file.bytes += bytes.byteLength;
            file.firstAt ??= now;
            file.lastAt = now;
            file.waiters = file.waiters.filter((w) => !w());
          } else {
            got.data.push({ lane, size: bytes.byteLength, hash: fnv(bytes) });
          }
        },
        onFrameError: (text) => got.errors.push(text),
      });
      return { id: carrier.id, offer: await carrier.offer() };
    },
    take() { const out = got; got = { events: [], data: [], errors: [] }; return out; },
    carrier: () => carrier,
    send: (lane, seed, size) => carrier.send(lane, pattern(seed, size)),
    async burst(lane, count, size) {
      await Promise.all(Array.from({ length: count }, (_, k) => carrier.send(lane, pattern(k, size))));
    },
    // Starts counting the 64 KiB "file" messages afresh.
    fileReset() { file.bytes = 0; file.firstAt = null; file.lastAt = null; },
    // Resolves once `bytes` of 64 KiB "file" messages arrived: the time from
    // the first to the last of them.
    fileReceived(bytes) {
      const result = () => ({ bytes: file.bytes, ms: file.lastAt - file.firstAt });
      if (file.bytes >= bytes) return Promise.resolve(result());
      return new Promise((resolve) => file.waiters.push(() => file.bytes >= bytes && (resolve(result()), true)));
    },
  };
}
return true;
)JS";

}  // namespace

void pump(int ms) {
  // Blocks in the main context's poll, as the application's own loop does,
  // so work posted to the GUI thread runs at once rather than after a nap.
  bool due = false;
  g_timeout_add(static_cast<guint>(ms), [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &due);
  while (!due) g_main_context_iteration(nullptr, TRUE);
}

uint32_t fnv1a(std::span<const uint8_t> bytes) {
  uint32_t h = 0x811c9dc5u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x01000193u;
  return h;
}

bool threw(const Json& value) { return value.is_object() && value.contains("threw"); }

std::expected<Json, std::string> call_pumping(BrowserPeer& peer, Json request, int seconds) {
  const int64_t id = peer.post(std::move(request));
  const gint64 until = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    if (auto reply = peer.take_reply(id)) return *reply;
    pump(5);
  }
  return std::unexpected("no reply in time");
}

std::optional<Json> event_pumping(BrowserPeer& peer, const std::function<bool(const Json&)>& match, int seconds) {
  const gint64 until = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < until) {
    if (auto event = peer.wait_event(match, std::chrono::milliseconds(0))) return event;
    pump(5);
  }
  return std::nullopt;
}

std::optional<Json> event_pumping(BrowserPeer& peer, std::string_view kind, int ref, int seconds) {
  return event_pumping(
      peer,
      [&](const Json& e) {
        const auto event = e.find("event");
        const auto of = e.find("ref");
        return event != e.end() && *event == kind && of != e.end() && *of == ref;
      },
      seconds);
}

Json Page::run(const std::string& body, int seconds) {
  struct Outcome {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may outlive a timed-out wait.
  auto outcome = std::make_shared<Outcome>();
  const std::string wrapped = "try { const value = await (async () => {\n" + body +
                              "\n})(); return JSON.stringify(value === undefined ? null : value); }"
                              " catch (error) { return JSON.stringify({threw: String(error?.message ?? error)}); }";
  webkit_web_view_call_async_javascript_function(
      view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          (*holder)->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          (*holder)->text = Json({{"threw", error ? error->message : "?"}}).dump();
          if (error) g_error_free(error);
        }
        (*holder)->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  const gint64 until = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
  while (!outcome->done && g_get_monotonic_time() < until) pump(1);
  if (!outcome->done) return Json({{"threw", "no answer in time"}});
  return Json::parse(outcome->text, nullptr, false);
}

Json Page::invoke(const std::string& command, const Json& args) {
  return run("try { return {ok: await __TELVO__.invoke(" + Json(command).dump() + ", " + args.dump() +
             ")}; } catch (e) { return {error: String(e)}; }");
}

bool Page::ready() {
  for (int i = 0; i < 400; ++i) {
    if (run("return document.getElementById('bridge-status')?.textContent ?? '';") == "connected to the application") {
      return run(kPageHelpers) == true;
    }
    pump(25);
  }
  return false;
}

std::expected<RunningApp, std::string> start_application() {
  char program[] = "telvo-os-remote-control";
  char* argv[] = {program, nullptr};
  auto built = app::build_application(1, argv);
  if (!built) return std::unexpected(built.error());
  RunningApp running{std::move(*built), nullptr, nullptr};
  running.app->start();
  for (int i = 0; i < 400 && running.view == nullptr; ++i) {
    running.app->with_webview("main", [&](WebKitWebView* v) { running.view = v; });
    pump(10);
  }
  if (running.view == nullptr) return std::unexpected("no web view in the window main");
  running.page = std::make_unique<Page>(running.view);
  if (!running.page->ready()) return std::unexpected("the bundled page never found the bridge");
  return running;
}

void Connection::open(const Json& page_servers, bool relay_only, const Json& browser_servers,
                      const std::string& policy) {
  const Json opened =
      page_.run("return await e2e.open(" + page_servers.dump() + ", " + (relay_only ? "true" : "false") + ");");
  ASSERT_FALSE(threw(opened)) << opened.dump();
  id = opened["id"];
  ASSERT_TRUE(peer_.create(browser_servers, policy));
  for (const auto& lane : telvo::testing::carrier_lanes()) {
    auto ref = peer_.add_channel(lane);
    ASSERT_TRUE(ref) << ref.error();
    lanes.push_back(*ref);
  }
  auto answer = peer_.answer(opened["offer"]);
  ASSERT_TRUE(answer) << answer.error();
  const Json applied = page_.run("return await e2e.carrier().answer(" + Json(*answer).dump() + ");");
  ASSERT_EQ(applied, nullptr) << applied.dump();

  int browser_open = 0;
  const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!(page_open && browser_open == 5)) {
    ASSERT_LT(g_get_monotonic_time(), until) << "page open " << page_open << ", Chromium lanes open " << browser_open;
    collect();
    for (const Json& c : peer_.take_events("candidate")) {
      if (!c.contains("candidate")) continue;
      const Json added = page_.run("return await e2e.carrier().candidate(" + c["candidate"].dump() + ");");
      EXPECT_EQ(added, nullptr) << added.dump();
    }
    browser_open += static_cast<int>(peer_.take_events("open").size());
    pump(10);
  }
}

void Connection::collect() {
  const Json got = page_.run("return e2e.take();");
  ASSERT_FALSE(threw(got)) << got.dump();
  for (const Json& e : got["events"]) {
    const auto kind = e.find("t");
    const std::string t = kind != e.end() && kind->is_string() ? kind->get<std::string>() : "";
    if (t == "candidate" && e.contains("candidate")) {
      EXPECT_TRUE(peer_.add_candidate(e["candidate"], e["mid"].get<std::string>()));
    } else if (t == "open") {
      page_open = true;
    } else if (t == "state") {
      final_state = e["state"];
    } else if (t == "buffered") {
      buffered.push_back(e);
    }
    events.push_back(e);
  }
  for (const Json& d : got["data"]) data.emplace(d["lane"].get<int>(), d["size"].get<size_t>(), d["hash"].get<uint32_t>());
  for (const Json& text : got["errors"]) ADD_FAILURE() << "frame error: " << text;
}

std::string Connection::path() {
  const Json path = page_.run("return await e2e.carrier().path();");
  return path.is_string() ? path.get<std::string>() : path.dump();
}

}  // namespace telvo::app::testing
