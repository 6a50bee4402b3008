/*
 * Joins a carrier of this process to a browser page by hand-carrying the signalling between them.
 * The carrier offers and the page answers, then a polling loop passes candidates both ways until
 * both sides report their lanes open. Addresses are rewritten on the way, so that traffic runs
 * through the relay if there is one.
 */
#include "tests/carrier/real_path/browser_link.h"

#include <chrono>
#include <thread>

#include "tests/carrier/real_path/path_relay.h"

namespace telvo::carrier::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Counted from just before the page creates its connection, so it covers the offer and answer too.
constexpr auto kOpenLimit = std::chrono::seconds(20);

}  // namespace

std::expected<BrowserLink, std::string> connect_to_browser(PagePeer& carrier) {
  if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) {
    return std::unexpected(missing);
  }
  BrowserLink link;
  link.peer = std::make_unique<telvo::testing::BrowserPeer>();
  telvo::testing::BrowserPeer& peer = *link.peer;
  if (!peer.error().empty()) return std::unexpected(peer.error());
  // The routes keep a bare pointer to the relay, so it lives in the link the caller holds.
  link.relay = relay_from_environment();
  // The carrier sits at end a, Chromium at end b.
  const CandidateRoute route = route_through(link.relay.get(), {.end = telvo::testing::PathEnd::a});
  carrier.route_candidates(route_through(link.relay.get(), {.end = telvo::testing::PathEnd::b}));
  const auto opening = Clock::now();
  if (auto created = peer.create(); !created) return std::unexpected("create: " + created.error());
  for (const auto& lane : telvo::testing::carrier_lanes()) {
    auto ref = peer.add_channel(lane);
    if (!ref) return std::unexpected("channel: " + ref.error());
    link.refs.push_back(*ref);
  }
  if (auto opened = carrier.open({}, false); !opened) return std::unexpected("open: " + opened.error());
  // The offer's text goes through the route as well, for candidates it already carries.
  auto answer = peer.answer(route_description(carrier.offer(), route));
  if (!answer) return std::unexpected("answer: " + answer.error());
  if (auto applied = carrier.answer(*answer); !applied) {
    return std::unexpected("apply: " + applied.error());
  }
  size_t browser_open = 0;
  // The page's open events are added up over the passes, one expected per lane, while the carrier
  // logs a single "open".
  while (!(has_event(carrier.log(), "open") && browser_open == link.refs.size())) {
    if (Clock::now() - opening > kOpenLimit) return std::unexpected("lanes did not open");
    for (const auto& line : carrier.take_candidates()) {
      // Without a route the line goes on unchanged; a route that gives nothing for a line drops
      // it.
      const auto routed = route ? route(line) : std::optional(line);
      if (routed) (void)peer.add_candidate(*routed);
    }
    for (const auto& event : peer.take_events("candidate")) {
      if (event.contains("candidate")) carrier.candidate(event["candidate"].get<std::string>());
    }
    browser_open += peer.take_events("open").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  link.open_ms = std::chrono::duration<double, std::milli>(Clock::now() - opening).count();
  return link;
}

}  // namespace telvo::carrier::testing
