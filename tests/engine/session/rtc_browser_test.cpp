// One engine session against a headless Chromium over a UDP socket on
// 127.0.0.1, inside a network namespace with only loopback: our offer, the
// browser's answer, the carrier's five agreed lanes and one in-band channel
// from each side, binary and text messages of 0 bytes to 64 KiB both ways,
// closing one channel from either side, and closing the whole session
// without waiting, gracefully or by abort as the carrier does.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/engine/session/engine_pump.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::rtc {
namespace {

using telvo::testing::BrowserChannel;
using telvo::testing::BrowserPeer;
using telvo::testing::Json;
using namespace std::chrono_literals;

// Our session with the carrier's five lanes, then `extra` channels, answered
// by the browser (which makes the lanes too) and connected by trickling its
// candidates until all of ours are open on both sides.
struct Connected {
  std::vector<ChannelId> channels;  // ours: the lanes, then the extras
  std::vector<int> browser_lanes;
};

void connect(EnginePump& engine, BrowserPeer& browser, const std::vector<ChannelConfig>& extra, Connected& out) {
  ASSERT_TRUE(browser.create());
  std::optional<sdp::Offer> offer;
  engine.with([&](Rtc& rtc) {
    ASSERT_TRUE(rtc.add_local_candidate(*Candidate::host(engine.local, TransportProtocol::udp)));
    for (const BrowserChannel& lane : telvo::testing::carrier_lanes()) {
      ChannelConfig config{lane.label, "", lane.negotiated_id, Reliability::reliable(), lane.ordered};
      if (lane.max_retransmits) config.reliability = Reliability::max_retransmits(*lane.max_retransmits);
      out.channels.push_back(*rtc.add_channel(config));
    }
    for (const ChannelConfig& config : extra) out.channels.push_back(*rtc.add_channel(config));
    offer = rtc.create_offer();
  });
  ASSERT_TRUE(offer.has_value());
  for (const BrowserChannel& lane : telvo::testing::carrier_lanes()) {
    out.browser_lanes.push_back(*browser.add_channel(lane));
  }

  auto answer = browser.answer(offer->sdp.to_text());
  ASSERT_TRUE(answer) << answer.error();
  auto parsed = sdp::Sdp::parse(*answer);
  ASSERT_TRUE(parsed) << parsed.error().display();
  engine.with([&](Rtc& rtc) {
    auto accepted = rtc.accept_answer(std::move(offer->pending), std::move(*parsed));
    ASSERT_TRUE(accepted) << accepted.error().display();
  });

  const size_t count = out.channels.size();
  const auto opened = [&] { return events_of<Event::ChannelOpen>(engine.events).size() >= count; };
  ASSERT_TRUE(trickle_until(engine, browser, opened, 60s))
      << "errors: " << (engine.errors.empty() ? "" : engine.errors.front());
  for (size_t i = 0; i < count; ++i) ASSERT_TRUE(browser.wait_event("open", std::nullopt, 10s)) << i;
}

class RtcBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NE(engine.local.port(), 0);
    // The loop runs from the start, as a carrier's does, so the session's
    // latest instant is current when the answer starts DTLS and its
    // handshake limit counts from then, however long the browser takes to
    // come up.
    engine.start();
    peer.emplace();
    ASSERT_EQ(peer->error(), "");
  }

  EnginePump engine;
  std::optional<BrowserPeer> peer;
};

TEST_F(RtcBrowser, LanesAndInBandChannelsWithChromium) {
  BrowserPeer& browser = *peer;
  // Our session: the five lanes and one in-band channel.
  Connected session;
  ASSERT_NO_FATAL_FAILURE(
      connect(engine, browser, {{"ours", "telvo-engine", std::nullopt, Reliability::reliable(), true}}, session));
  const std::vector<ChannelId> lanes(session.channels.begin(), session.channels.begin() + 5);
  const ChannelId ours = session.channels[5];
  const std::vector<int>& browser_lanes = session.browser_lanes;
  auto announced = browser.wait_event("channel", std::nullopt, 5s);
  ASSERT_TRUE(announced);
  EXPECT_EQ((*announced)["label"], "ours");
  EXPECT_EQ((*announced)["protocol"], "telvo-engine");
  const int ours_in_browser = (*announced)["ref"];

  // The browser opens one in band too; it arrives with a fresh id.
  auto theirs_ref = browser.add_channel(BrowserChannel::in_band("theirs", "p"));
  ASSERT_TRUE(theirs_ref);
  ASSERT_TRUE(engine.wait([&] { return events_of<Event::ChannelOpen>(engine.events).size() == 7; }));
  const ChannelId theirs = events_of<Event::ChannelOpen>(engine.events).back().id;
  EXPECT_EQ(events_of<Event::ChannelOpen>(engine.events).back().label, "theirs");
  ASSERT_TRUE(browser.wait_event("open", *theirs_ref, 10s));

  // Messages both ways on every channel, binary and text, 0 bytes to 64 KiB.
  const size_t sizes[] = {0, 1, 1200, 16384, 65536};
  std::vector<std::pair<ChannelId, int>> routes;
  for (size_t lane = 0; lane < 5; ++lane) routes.emplace_back(lanes[lane], browser_lanes[lane]);
  routes.emplace_back(ours, ours_in_browser);
  routes.emplace_back(theirs, *theirs_ref);
  size_t expected_in = 0;
  for (size_t r = 0; r < routes.size(); ++r) {
    const auto [id, ref] = routes[r];
    for (size_t k = 0; k < std::size(sizes); ++k) {
      const bool binary = k % 2 == 0;
      const auto bytes = BrowserPeer::pattern(static_cast<uint8_t>(r * 16 + k), sizes[k]);
      const std::string text(sizes[k], static_cast<char>('a' + k));
      // Ours to the browser.
      engine.with([&](Rtc& rtc) {
        auto channel = rtc.channel(id);
        ASSERT_TRUE(channel.has_value()) << r;
        auto written = binary ? channel->write(bytes) : channel->write(std::span(
                                                            reinterpret_cast<const uint8_t*>(text.data()), text.size()), false);
        ASSERT_TRUE(written.has_value()) << written.error().display();
        EXPECT_TRUE(*written);
      });
      auto got = browser.wait_event([&](const Json& e) {
        return e.value("event", "") == "message" && e.value("ref", -1) == ref &&
               e.value("size", -1) == static_cast<int>(sizes[k]);
      });
      ASSERT_TRUE(got) << "route " << r << " size " << sizes[k];
      EXPECT_EQ((*got)["binary"], binary);
      if (binary) {
        EXPECT_EQ(BrowserPeer::message_bytes(*got), bytes);
      } else {
        EXPECT_EQ((*got)["data"], text);
      }
      // The browser's to ours.
      ASSERT_TRUE(binary ? browser.send(ref, bytes) : browser.send_text(ref, text));
      ++expected_in;
    }
  }
  ASSERT_TRUE(engine.wait([&] { return events_of<ChannelData>(engine.events).size() == expected_in; }, 20s))
      << events_of<ChannelData>(engine.events).size() << " of " << expected_in;
  for (size_t r = 0; r < routes.size(); ++r) {
    std::vector<ChannelData> on_route;
    for (const auto& d : events_of<ChannelData>(engine.events))
      if (d.id == routes[r].first) on_route.push_back(d);
    ASSERT_EQ(on_route.size(), std::size(sizes)) << r;
    for (size_t k = 0; k < std::size(sizes); ++k) {
      // "mv" is unordered: match by size.
      auto it = std::ranges::find_if(on_route, [&](const ChannelData& d) { return d.data.size() == sizes[k]; });
      ASSERT_NE(it, on_route.end());
      const bool binary = k % 2 == 0;
      EXPECT_EQ(it->binary, binary);
      if (binary) {
        EXPECT_EQ(it->data, BrowserPeer::pattern(static_cast<uint8_t>(r * 16 + k), sizes[k]));
      } else {
        EXPECT_EQ(std::string(it->data.begin(), it->data.end()), std::string(sizes[k], char('a' + k)));
      }
    }
  }

  // Closing on our side reaches the browser; closing in the browser reaches us.
  engine.with([&](Rtc& rtc) { rtc.channel(ours)->close(); });
  EXPECT_TRUE(browser.wait_event("close", ours_in_browser, 10s));
  ASSERT_TRUE(browser.call({{"cmd", "close_channel"}, {"ref", *theirs_ref}}));
  EXPECT_TRUE(engine.wait([&] {
    for (const auto& c : events_of<Event::ChannelClose>(engine.events))
      if (c.id == theirs) return true;
    return false;
  }));
  // The lanes still work after both closes.
  engine.with([&](Rtc& rtc) { EXPECT_TRUE(*rtc.channel(lanes[0])->write(std::vector<uint8_t>{1, 2, 3})); });
  EXPECT_TRUE(browser.wait_event([&](const Json& e) {
    return e.value("event", "") == "message" && e.value("ref", -1) == browser_lanes[0] && e.value("size", -1) == 3;
  }));
  std::lock_guard lock(engine.mutex);
  EXPECT_TRUE(engine.errors.empty()) << engine.errors.front();
}

// Milliseconds since `start`.
double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Waits for every lane's close and the connection state leaving
// "connected"; prints when each came (ms from `start`).
void expect_browser_sees_the_end(BrowserPeer& browser, const std::vector<int>& lanes,
                                 std::chrono::steady_clock::time_point start) {
  double last_close = 0;
  for (int ref : lanes) {
    EXPECT_TRUE(browser.wait_event("close", ref, 10s)) << "lane ref " << ref;
    last_close = ms_since(start);
  }
  const auto left = browser.wait_event(
      [](const Json& e) {
        return (e.value("event", "") == "connection" || e.value("event", "") == "ice") &&
               e.value("state", "") != "connected" && e.value("state", "") != "completed";
      },
      20s);
  EXPECT_TRUE(left.has_value());
  std::printf("last lane close %.1f ms, %s %s %.1f ms\n", last_close, left ? left->value("event", "").c_str() : "-",
              left ? left->value("state", "").c_str() : "-", ms_since(start));
}

// Every channel's stream reset, then the session's end without waiting:
// the graceful close (SHUTDOWN, then close_notify) or the abort (ABORT, then
// close_notify, as the carrier ends). The session is switched off at once,
// so nothing of the browser's answers is read; the browser still closes
// every channel, and prints when it did and when its connection left
// "connected".
void close_without_waiting(EnginePump& engine, BrowserPeer& browser, const Connected& session, bool abort) {
  (void)browser.take_events("connection");
  (void)browser.take_events("ice");
  const auto start = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(engine.mutex);
    Instant deadline;
    for (ChannelId id : session.channels) {
      auto channel = engine.rtc->channel(id);
      ASSERT_TRUE(channel.has_value());
      channel->close();
    }
    engine.flush(deadline);
    if (abort) {
      engine.rtc->abort();
    } else {
      ASSERT_TRUE(engine.rtc->close());
    }
    engine.flush(deadline);
    engine.rtc->disconnect();
  }
  expect_browser_sees_the_end(browser, session.browser_lanes, start);
  std::lock_guard lock(engine.mutex);
  EXPECT_TRUE(engine.errors.empty()) << engine.errors.front();
}

TEST_F(RtcBrowser, ResetsThenCloseWithoutWaitingCloseEveryChannelInChromium) {
  Connected session;
  ASSERT_NO_FATAL_FAILURE(connect(engine, *peer, {}, session));
  close_without_waiting(engine, *peer, session, false);
}

TEST_F(RtcBrowser, ResetsThenAbortCloseEveryChannelInChromium) {
  Connected session;
  ASSERT_NO_FATAL_FAILURE(connect(engine, *peer, {}, session));
  close_without_waiting(engine, *peer, session, true);
}

}  // namespace
}  // namespace telvo::rtc
