// The whole application doing its job: the assembled application (the same
// build the executable's entry runs) in this process under Xvfb and a private
// session bus, its bundled page driving carriers through the real IPC bridge
// and the carrier's byte channel, and a headless Chromium as the remote peer.
// Signalling passes through this test. Everything runs inside one network
// namespace with only loopback (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "app/application.h"
#include "tests/carrier/coturn_server.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::app {
namespace {

using telvo::testing::BrowserChannel;
using telvo::testing::BrowserPeer;
using telvo::testing::Json;
using namespace std::chrono_literals;

// Runs the default main context for `ms`.
void pump(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}

// Helpers the test installs in the page: a carrier opened with the page's
// own module (so through the bridge and a byte channel of the page), and
// what arrived on it.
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
  const fresh = () => ({ events: [], data: [], errors: [], received: [0, 0, 0, 0, 0] });
  let got = fresh();
  let carrier = null;
  window.e2e = {
    async open(iceServers, relayOnly) {
      const { NativeCarrier } = await import('./carrier-native.mjs');
      got = fresh();
      carrier = await NativeCarrier.open({ iceServers, relayOnly }, {
        onEvent: (e) => got.events.push(e),
        onData: (lane, bytes) => {
          got.received[lane] += bytes.byteLength;
          if (lane !== 4 || bytes.byteLength !== 65536 || got.data.length < 64) {
            got.data.push({ lane, size: bytes.byteLength, hash: fnv(bytes) });
          }
        },
        onFrameError: (text) => got.errors.push(text),
      });
      return { id: carrier.id, offer: await carrier.offer() };
    },
    take() { const out = got; got = { ...fresh(), received: out.received }; return out; },
    carrier: () => carrier,
    send: (lane, seed, size) => carrier.send(lane, pattern(seed, size)),
    async burst(lane, count, size) {
      await Promise.all(Array.from({ length: count }, (_, k) => carrier.send(lane, pattern(k, size))));
    },
  };
}
return true;
)JS";

uint32_t fnv1a(std::span<const uint8_t> bytes) {
  uint32_t h = 0x811c9dc5u;
  for (uint8_t b : bytes) h = (h ^ b) * 0x01000193u;
  return h;
}

class Page {
 public:
  explicit Page(WebKitWebView* view) : view_(view) {}

  // Runs `body` as the body of an async function in the page; its value, or
  // {"threw": text}.
  Json run(const std::string& body, int seconds = 30) {
    struct Outcome {
      bool done = false;
      std::string text;
    };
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
    while (!outcome->done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    if (!outcome->done) return Json({{"threw", "no answer in time"}});
    return Json::parse(outcome->text, nullptr, false);
  }

 private:
  WebKitWebView* view_;
};

bool threw(const Json& value) { return value.is_object() && value.contains("threw"); }

// One carrier of the page and its Chromium peer, from open to close.
class Connection {
 public:
  Connection(Page& page, BrowserPeer& peer) : page_(page), peer_(peer) {}

  // Opens the page's carrier and Chromium's connection (the carrier's five
  // lanes as negotiated channels), signals, and waits until all lanes are
  // open on both sides.
  void open(const Json& page_servers, bool relay_only, const Json& browser_servers, const std::string& policy) {
    const Json opened = page_.run(
        "return await e2e.open(" + page_servers.dump() + ", " + (relay_only ? "true" : "false") + ");");
    ASSERT_FALSE(threw(opened)) << opened.dump();
    id_ = opened["id"];
    ASSERT_TRUE(peer_.create(browser_servers, policy));
    for (const BrowserChannel& lane : telvo::testing::carrier_lanes()) {
      auto ref = peer_.add_channel(lane);
      ASSERT_TRUE(ref) << ref.error();
      lanes_.push_back(*ref);
    }
    auto answer = peer_.answer(opened["offer"]);
    ASSERT_TRUE(answer) << answer.error();
    const Json applied = page_.run("return await e2e.carrier().answer(" + Json(*answer).dump() + ");");
    ASSERT_EQ(applied, nullptr) << applied.dump();

    int browser_open = 0;
    const gint64 until = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
    while (!(page_open_ && browser_open == 5)) {
      ASSERT_LT(g_get_monotonic_time(), until) << "page open " << page_open_ << ", Chromium lanes open " << browser_open;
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

  // Takes what the page has seen: hands local candidates to Chromium,
  // notes "open" and the final state, and keeps the rest.
  void collect() {
    const Json got = page_.run("return e2e.take();");
    ASSERT_FALSE(threw(got)) << got.dump();
    for (const Json& e : got["events"]) {
      const std::string t = e.value("t", "");
      if (t == "candidate" && e.contains("candidate")) {
        EXPECT_TRUE(peer_.add_candidate(e["candidate"], e["mid"].get<std::string>()));
      } else if (t == "open") {
        page_open_ = true;
      } else if (t == "state") {
        final_state_ = e["state"];
      } else if (t == "buffered") {
        buffered_.push_back(e);
      }
      events_.push_back(e);
    }
    for (const Json& d : got["data"]) data_.emplace(d["lane"].get<int>(), d["size"].get<size_t>(), d["hash"].get<uint32_t>());
    for (const Json& text : got["errors"]) ADD_FAILURE() << "frame error: " << text;
    received_ = got["received"];
  }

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

  Json run(const std::string& body) { return page_.run(body); }
  std::string path() { return page_.run("return await e2e.carrier().path();").get<std::string>(); }

  uint32_t id_ = 0;
  std::vector<int> lanes_;  // Chromium's channel refs, by lane
  bool page_open_ = false;
  std::string final_state_;
  std::vector<Json> events_;
  std::vector<Json> buffered_;
  std::set<std::tuple<int, size_t, uint32_t>> data_;
  Json received_ = Json::array();

 private:
  Page& page_;
  BrowserPeer& peer_;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
    char program[] = "telvo-os-remote-control";
    char* argv[] = {program, nullptr};
    auto built = build_application(1, argv);
    ASSERT_TRUE(built) << built.error();
    app_ = std::move(*built);
    app_->start();
    for (int i = 0; i < 400 && view_ == nullptr; ++i) {
      app_->with_webview("main", [&](WebKitWebView* v) { view_ = v; });
      pump(10);
    }
    ASSERT_NE(view_, nullptr);
    page_ = std::make_unique<Page>(view_);
    // The bundled page has found the bridge once its status says so.
    for (int i = 0; i < 400; ++i) {
      if (page_->run("return document.getElementById('bridge-status').textContent;") == "connected to the application") break;
      pump(25);
    }
    ASSERT_EQ(page_->run(kPageHelpers), true);
  }

  std::unique_ptr<desktop::App> app_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Page> page_;
};

TEST_F(EndToEnd, DirectCarrierToChromiumCarriesAllLanesBothWaysAndClosesFromThePage) {
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");
  Connection c(*page_, peer);
  ASSERT_NO_FATAL_FAILURE(c.open(Json::array(), false, Json::array(), "all"));
  EXPECT_TRUE(c.wait([&] { return c.path() == "direct"; }));

  const size_t sizes[] = {0, 1, 1200, 65536};
  // Page to Chromium on every lane ("mv" is unordered: match by size).
  for (int lane = 0; lane < 5; ++lane) {
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const Json sent = c.run("return await e2e.send(" + std::to_string(lane) + ", " + std::to_string(lane * 16 + k) +
                              ", " + std::to_string(sizes[k]) + ");");
      ASSERT_EQ(sent, nullptr) << "lane " << lane << ": " << sent.dump();
    }
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const int ref = c.lanes_[static_cast<size_t>(lane)];
      auto got = peer.wait_event([&](const Json& e) {
        return e.value("event", "") == "message" && e.value("ref", -1) == ref &&
               e.value("size", -1) == static_cast<int>(sizes[k]);
      });
      ASSERT_TRUE(got) << "lane " << lane << " size " << sizes[k];
      EXPECT_TRUE((*got)["binary"]);
      EXPECT_EQ(BrowserPeer::message_bytes(*got), BrowserPeer::pattern(static_cast<uint8_t>(lane * 16 + k), sizes[k]));
    }
  }
  // Chromium to the page on every lane, arriving as frames of that lane.
  std::set<std::tuple<int, size_t, uint32_t>> expected;
  for (int lane = 0; lane < 5; ++lane) {
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const auto bytes = BrowserPeer::pattern(static_cast<uint8_t>(100 + lane * 16 + k), sizes[k]);
      ASSERT_TRUE(peer.send(c.lanes_[static_cast<size_t>(lane)], bytes));
      expected.emplace(lane, sizes[k], fnv1a(bytes));
    }
  }
  EXPECT_TRUE(c.wait([&] { return std::includes(c.data_.begin(), c.data_.end(), expected.begin(), expected.end()); }))
      << c.data_.size() << " messages arrived";

  // A burst on "file" beyond the carrier's send limit waits in the lane
  // queue; draining it reports the five lanes' amounts.
  constexpr int kBurst = 200;
  ASSERT_TRUE(peer.call({{"cmd", "mode"}, {"ref", c.lanes_[4]}, {"mode", "count"}}));
  const Json burst = c.run("return await e2e.burst(4, " + std::to_string(kBurst) + ", 65536);");
  ASSERT_EQ(burst, nullptr) << burst.dump();
  auto received = peer.call({{"cmd", "received"}, {"ref", c.lanes_[4]}, {"bytes", kBurst * 65536 + 1200 + 1 + 65536}, {"timeoutMs", 30000}}, 40s);
  EXPECT_TRUE(received) << received.error();
  EXPECT_TRUE(c.wait([&] { return c.buffered_.size() >= 5; })) << c.buffered_.size() << " buffered events";
  ASSERT_GE(c.buffered_.size(), 5u);
  for (int lane = 0; lane < 5; ++lane) EXPECT_EQ(c.buffered_[static_cast<size_t>(lane)]["channel"], lane);

  // The page closes: Chromium sees its channels close, the page the final state.
  EXPECT_EQ(c.run("return await e2e.carrier().close();"), nullptr);
  for (int ref : c.lanes_) EXPECT_TRUE(peer.wait_event("close", ref, 20s)) << "lane ref " << ref;
  EXPECT_TRUE(c.wait([&] { return !c.final_state_.empty(); }));
  EXPECT_EQ(c.final_state_, "closed");
  EXPECT_EQ(c.run("return await e2e.carrier().path();"), "");
  const Json after = c.run("try { await e2e.carrier().offer(); return 'no error'; } catch (e) { return String(e); }");
  EXPECT_EQ(after, "closed");
}

TEST_F(EndToEnd, RelayOnlyCarrierThroughCoturnAndChromiumClosingEndsIt) {
  carrier::testing::CoturnServer turn;
  ASSERT_TRUE(turn.running()) << turn.log();
  const std::string url = "turn:" + turn.address().to_string();
  const Json servers = Json::array({{{"urls", url}, {"username", carrier::testing::kTurnUser},
                                     {"credential", carrier::testing::kTurnPassword}}});
  const Json browser_servers = Json::array({{{"urls", url + "?transport=udp"}, {"username", carrier::testing::kTurnUser},
                                             {"credential", carrier::testing::kTurnPassword}}});
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");
  Connection c(*page_, peer);
  ASSERT_NO_FATAL_FAILURE(c.open(servers, true, browser_servers, "relay"));
  EXPECT_TRUE(c.wait([&] { return c.path() == "relay"; })) << c.path();

  const auto bytes = BrowserPeer::pattern(9, 65536);
  ASSERT_TRUE(peer.send(c.lanes_[0], bytes));
  EXPECT_TRUE(c.wait([&] { return c.data_.contains({0, 65536, fnv1a(bytes)}); }));
  ASSERT_EQ(c.run("return await e2e.send(3, 5, 1200);"), nullptr);
  auto got = peer.wait_event("message", c.lanes_[3]);
  ASSERT_TRUE(got);
  EXPECT_EQ(BrowserPeer::message_bytes(*got), BrowserPeer::pattern(5, 1200));

  // Chromium closes the connection: the page gets the carrier's final state.
  ASSERT_TRUE(peer.call({{"cmd", "close"}}));
  EXPECT_TRUE(c.wait([&] { return !c.final_state_.empty(); }, 40)) << "no final state";
}

}  // namespace
}  // namespace telvo::app
