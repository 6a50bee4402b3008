// The whole application doing its job: the assembled application (the same
// build the executable's entry runs) in this process under Xvfb and a private
// session bus, its bundled page driving carriers through the real IPC bridge
// and the carrier's byte channel, and a headless Chromium as the remote peer.
// Signalling passes through this test. Everything runs inside one network
// namespace with only loopback (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "carrier/carriers.h"
#include "tests/carrier/coturn_server.h"
#include "tests/carrier/end_to_end/page_carrier.h"

namespace telvo::app {
namespace {

using namespace std::chrono_literals;
using testing::BrowserPeer;
using testing::call_pumping;
using testing::event_pumping;
using testing::Connection;
using testing::fnv1a;
using testing::Json;
using testing::Page;
using testing::pump;

// What Chromium saw of a carrier's end, in milliseconds from the moment it
// began: its last lane's close, and its connection leaving "connected".
struct EndSeen {
  bool every_lane_closed = true;
  std::optional<double> last_close_ms;
  std::optional<double> connection_left_ms;
  std::string connection_state;
};

double ms_since(gint64 start) { return static_cast<double>(g_get_monotonic_time() - start) / 1000.0; }

// Events of Chromium's connection from before `start` say nothing of the end.
void forget_connection_events(BrowserPeer& peer) {
  (void)peer.take_events("connection");
  (void)peer.take_events("ice");
}

// Waits (generously) for every lane of `lanes` to close at Chromium and for
// its connection or ICE state to leave "connected", and prints when each
// came.
EndSeen chromium_sees_the_end(BrowserPeer& peer, const std::vector<int>& lanes, gint64 start, const char* what) {
  EndSeen seen;
  for (int ref : lanes) {
    if (!event_pumping(peer, "close", ref)) {
      seen.every_lane_closed = false;
      continue;
    }
    seen.last_close_ms = ms_since(start);
  }
  const auto left = event_pumping(
      peer,
      [](const Json& e) {
        const std::string kind = e.value("event", "");
        const std::string state = e.value("state", "");
        return (kind == "connection" || kind == "ice") && state != "connected" && state != "completed";
      },
      40);
  if (left) {
    seen.connection_left_ms = ms_since(start);
    seen.connection_state = left->value("event", "") + " " + left->value("state", "");
  }
  std::printf("%s: Chromium's last lane closed after %.1f ms, its %s after %.1f ms\n", what,
              seen.last_close_ms.value_or(-1), seen.connection_state.c_str(), seen.connection_left_ms.value_or(-1));
  return seen;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
    auto running = testing::start_application();
    ASSERT_TRUE(running) << running.error();
    app_ = std::move(running->app);
    view_ = running->view;
    page_ = std::move(running->page);
  }

  Json invoke(const std::string& command, const Json& args) { return page_->invoke(command, args); }

  std::unique_ptr<desktop::App> app_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Page> page_;
};

TEST_F(EndToEnd, DirectCarrierToChromiumCarriesAllLanesBothWaysAndClosesFromThePage) {
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");
  Connection c(*page_, peer);
  ASSERT_NO_FATAL_FAILURE(c.open(Json::array(), false, Json::array(), "all"));
  EXPECT_TRUE(c.wait([&] { return c.path() == "direct"; })) << c.path();

  const size_t sizes[] = {0, 1, 1200, 65536};
  // Page to Chromium on every lane ("mv" is unordered: match by size).
  for (int lane = 0; lane < 5; ++lane) {
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const Json sent = c.run("return await e2e.send(" + std::to_string(lane) + ", " + std::to_string(lane * 16 + k) +
                              ", " + std::to_string(sizes[k]) + ");");
      ASSERT_EQ(sent, nullptr) << "lane " << lane << ": " << sent.dump();
    }
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const int ref = c.lanes[static_cast<size_t>(lane)];
      auto got = event_pumping(peer, [&](const Json& e) {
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
      ASSERT_TRUE(peer.send(c.lanes[static_cast<size_t>(lane)], bytes));
      expected.emplace(lane, sizes[k], fnv1a(bytes));
    }
  }
  EXPECT_TRUE(c.wait([&] { return std::includes(c.data.begin(), c.data.end(), expected.begin(), expected.end()); }))
      << c.data.size() << " messages arrived";

  // A burst on "file" beyond the carrier's send limit waits in the lane
  // queue; draining it reports the five lanes' amounts.
  constexpr int kBurst = 200;
  ASSERT_TRUE(peer.call({{"cmd", "mode"}, {"ref", c.lanes[4]}, {"mode", "count"}}));
  const Json burst = c.run("return await e2e.burst(4, " + std::to_string(kBurst) + ", 65536);", 60);
  ASSERT_EQ(burst, nullptr) << burst.dump();
  const int64_t file_bytes = int64_t{kBurst} * 65536 + 0 + 1 + 1200 + 65536;
  auto received =
      call_pumping(peer, {{"cmd", "received"}, {"ref", c.lanes[4]}, {"bytes", file_bytes}, {"timeoutMs", 30000}}, 40);
  EXPECT_TRUE(received) << received.error();
  EXPECT_TRUE(c.wait([&] { return c.buffered.size() >= 5; })) << c.buffered.size() << " buffered events";
  ASSERT_GE(c.buffered.size(), 5u);
  for (int lane = 0; lane < 5; ++lane) EXPECT_EQ(c.buffered[static_cast<size_t>(lane)]["channel"], lane);

  // The page closes: Chromium sees every lane close (the carrier's resets
  // and its ABORT end them at once) and then loses the connection; the page
  // gets the final state.
  forget_connection_events(peer);
  const gint64 closing = g_get_monotonic_time();
  EXPECT_EQ(c.run("return await e2e.carrier().close();"), nullptr);
  const EndSeen seen = chromium_sees_the_end(peer, c.lanes, closing, "carrier_close");
  EXPECT_TRUE(seen.every_lane_closed);
  EXPECT_TRUE(seen.connection_left_ms.has_value());
  EXPECT_TRUE(c.wait([&] { return !c.final_state.empty(); }));
  EXPECT_EQ(c.final_state, "closed");

  // Every command on the closed id: "closed", the empty path, a quiet close.
  const Json id = c.id;
  const Json closed = {{"error", "closed"}};
  EXPECT_EQ(invoke("carrier_offer", {{"id", id}}), closed);
  EXPECT_EQ(invoke("carrier_answer", {{"id", id}, {"sdp", "v=0"}}), closed);
  EXPECT_EQ(invoke("carrier_candidate", {{"id", id}, {"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}}),
            closed);
  EXPECT_EQ(c.run("try { await e2e.send(1, 0, 3); return 'sent'; } catch (e) { return String(e); }"), "closed");
  EXPECT_EQ(invoke("carrier_path", {{"id", id}}), Json({{"ok", ""}}));
  EXPECT_EQ(invoke("carrier_close", {{"id", id}}), Json({{"ok", nullptr}}));
}

TEST_F(EndToEnd, APageLoadClosesEveryCarrierAndChromiumSeesItsChannelsClose) {
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");
  // A carrier without a peer beside the one to Chromium: the load ends both.
  const Json quiet = page_->run(
      "window.quiet = new __TELVO__.Channel(() => {});"
      "return await __TELVO__.invoke('carrier_open', {iceServers: [], relayOnly: false, data: window.quiet});");
  ASSERT_TRUE(quiet.is_number()) << quiet.dump();
  Connection c(*page_, peer);
  ASSERT_NO_FATAL_FAILURE(c.open(Json::array(), false, Json::array(), "all"));
  auto* carriers = app_->state<std::shared_ptr<carrier::Carriers>>();
  ASSERT_NE(carriers, nullptr);
  std::vector<std::weak_ptr<carrier::Carrier>> held;
  for (const uint32_t id : {quiet.get<uint32_t>(), c.id}) {
    auto carrier = (*carriers)->get(id);
    ASSERT_TRUE(carrier) << id;
    held.push_back(*carrier);
  }

  forget_connection_events(peer);
  const gint64 loading = g_get_monotonic_time();
  webkit_web_view_reload(view_);
  const EndSeen seen = chromium_sees_the_end(peer, c.lanes, loading, "page load");
  EXPECT_TRUE(seen.every_lane_closed);
  EXPECT_TRUE(seen.connection_left_ms.has_value());
  // Each carrier's forwarder ends only once it has handled the carrier's
  // final state; with it goes the last reference.
  for (int i = 0; i < 500 && std::ranges::any_of(held, [](const auto& w) { return !w.expired(); }); ++i) pump(10);
  EXPECT_TRUE(std::ranges::all_of(held, [](const auto& w) { return w.expired(); }));
  ASSERT_TRUE(page_->ready());
  for (const uint32_t id : {quiet.get<uint32_t>(), c.id}) {
    EXPECT_EQ(invoke("carrier_offer", {{"id", id}}), Json({{"error", "closed"}})) << id;
    EXPECT_EQ(invoke("carrier_path", {{"id", id}}), Json({{"ok", ""}})) << id;
  }
}

// Chromium closes one lane: the carrier answers that reset, then closes as
// a whole, so the other four lanes close at Chromium too, and the page gets
// the final state.
TEST_F(EndToEnd, ChromiumClosingOneLaneClosesEveryLaneAtChromium) {
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");
  Connection c(*page_, peer);
  ASSERT_NO_FATAL_FAILURE(c.open(Json::array(), false, Json::array(), "all"));

  forget_connection_events(peer);
  const gint64 closing = g_get_monotonic_time();
  ASSERT_TRUE(peer.call({{"cmd", "close_channel"}, {"ref", c.lanes[2]}}));
  const EndSeen seen = chromium_sees_the_end(peer, c.lanes, closing, "Chromium closes \"mv\"");
  EXPECT_TRUE(seen.every_lane_closed);
  EXPECT_TRUE(seen.connection_left_ms.has_value());
  EXPECT_TRUE(c.wait([&] { return !c.final_state.empty(); }));
  EXPECT_EQ(c.final_state, "closed");
}

TEST_F(EndToEnd, CommandsOnCarriersWithoutAPeer) {
  // Ids follow the order in which carriers open; each offer is given once.
  const Json first = page_->run("return (await e2e.open([], false)).id;");
  const Json second = page_->run(
      "window.quiet = new __TELVO__.Channel(() => {});"
      "return await __TELVO__.invoke('carrier_open', {iceServers: [], relayOnly: false, data: window.quiet});");
  ASSERT_TRUE(first.is_number()) << first.dump();
  ASSERT_TRUE(second.is_number()) << second.dump();
  const uint32_t id = second;
  EXPECT_EQ(id, first.get<uint32_t>() + 1);
  const Json offer = invoke("carrier_offer", {{"id", id}});
  ASSERT_TRUE(offer.contains("ok")) << offer.dump();
  EXPECT_TRUE(offer["ok"].get<std::string>().starts_with("v=0\r\n"));
  EXPECT_EQ(invoke("carrier_offer", {{"id", id}}), Json({{"error", "offered"}}));

  // Before any pair is selected the path is empty; an answer that does not
  // parse fails, and so does every answer after it.
  EXPECT_EQ(invoke("carrier_path", {{"id", id}}), Json({{"ok", ""}}));
  // An answer that does not parse leaves the offer pending; one that the
  // engine refuses uses it up, so every later answer has none.
  const Json bad = invoke("carrier_answer", {{"id", id}, {"sdp", "v=0\r\nnot sdp"}});
  EXPECT_TRUE(bad.value("error", "").starts_with("WebRTC: SDP parse: ")) << bad.dump();
  const std::string no_media = "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
  const Json refused = invoke("carrier_answer", {{"id", id}, {"sdp", no_media}});
  EXPECT_TRUE(refused.value("error", "").starts_with("WebRTC: ")) << refused.dump();
  EXPECT_EQ(invoke("carrier_answer", {{"id", id}, {"sdp", no_media}}),
            Json({{"error", "protocol: answer without an offer"}}));
  EXPECT_EQ(invoke("carrier_candidate", {{"id", id}, {"candidate", "not a candidate"}}), Json({{"ok", nullptr}}));

  EXPECT_EQ(invoke("carrier_close", {{"id", id}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("carrier_close", {{"id", id}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("carrier_offer", {{"id", id}}), Json({{"error", "closed"}}));
  EXPECT_EQ(invoke("carrier_close", {{"id", first}}), Json({{"ok", nullptr}}));
}

TEST_F(EndToEnd, RelayOnlyCarrierThroughCoturnAndChromiumClosingEndsIt) {
  carrier::testing::CoturnServer turn;
  ASSERT_TRUE(turn.running()) << turn.log();
  const std::string url = "turn:" + turn.address().to_string();
  const Json servers = Json::array({{{"urls", url}, {"username", carrier::testing::kTurnUser},
                                     {"credential", carrier::testing::kTurnPassword}}});
  const Json browser_servers = Json::array({{{"urls", url + "?transport=udp"},
                                             {"username", carrier::testing::kTurnUser},
                                             {"credential", carrier::testing::kTurnPassword}}});
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");
  Connection c(*page_, peer);
  ASSERT_NO_FATAL_FAILURE(c.open(servers, true, browser_servers, "relay"));
  EXPECT_TRUE(c.wait([&] { return c.path() == "relay"; })) << c.path();

  const auto bytes = BrowserPeer::pattern(9, 65536);
  ASSERT_TRUE(peer.send(c.lanes[0], bytes));
  EXPECT_TRUE(c.wait([&] { return c.data.contains({0, 65536, fnv1a(bytes)}); }));
  ASSERT_EQ(c.run("return await e2e.send(3, 5, 1200);"), nullptr);
  auto got = event_pumping(peer, "message", c.lanes[3]);
  ASSERT_TRUE(got);
  EXPECT_EQ(BrowserPeer::message_bytes(*got), BrowserPeer::pattern(5, 1200));

  // Chromium closes the connection: the page gets the carrier's final state.
  ASSERT_TRUE(peer.call({{"cmd", "close"}}));
  EXPECT_TRUE(c.wait([&] { return !c.final_state.empty(); }, 40)) << "no final state";
}

}  // namespace
}  // namespace telvo::app
