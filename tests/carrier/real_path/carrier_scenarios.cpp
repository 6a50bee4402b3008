#include "tests/carrier/real_path/carrier_scenarios.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/sctp/knob.h"
#include "tests/carrier/pair/page_peer.h"
#include "tests/support/browser/browser_peer.h"
#include "tests/carrier/real_path/path_relay.h"

namespace telvo::carrier::testing {
namespace {

using Clock = std::chrono::steady_clock;
using telvo::testing::BrowserPeer;
using telvo::testing::PathEnd;
using telvo::testing::UdpRelay;

constexpr auto kOpenLimit = std::chrono::seconds(20);

// Opens the two carriers, each reaching the other through `relay` when
// there is one: `a` at the path's end a, `b` at end b.
std::expected<void, std::string> connect_through(PagePeer& a, PagePeer& b, UdpRelay* relay) {
  // Each side is handed the other's candidates, so each route names the other's end.
  a.route_candidates(route_through(relay, {.end = PathEnd::b}));
  b.route_candidates(route_through(relay, {.end = PathEnd::a}));
  return connect_pair(a, b, {}, false, kOpenLimit);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Json with_setting(Json figures) {
  figures["paced"] = telvo::sctp::sctp_knob_enabled(telvo::sctp::kKnobRate);
  return figures;
}

}  // namespace

std::expected<Json, std::string> carrier_pair_goodput(size_t bytes, size_t size, std::chrono::seconds limit) {
  ForwardersGone forwarders_gone;
  auto relay = relay_from_environment();
  PagePeer a, b;
  b.keep_messages(false);
  const auto opening = Clock::now();
  if (auto connected = connect_through(a, b, relay.get()); !connected) {
    return std::unexpected(connected.error());
  }
  const double open_ms = ms_since(opening);
  const std::vector<uint8_t> message(size, 0x5a);
  const size_t count = (bytes + size - 1) / size;
  const uint64_t total = uint64_t{count} * size;
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (auto sent = a.send(4, message); !sent) return std::unexpected("send: " + sent.error());
  }
  uint64_t arrived = 0;
  const bool finished = b.wait_for(
      [&](const PageLog& log) {
        arrived = log.message_bytes;
        return arrived >= total;
      },
      limit);
  const double seconds = ms_since(start) / 1000;
  return with_setting({{"open_ms", open_ms}, {"bytes", arrived}, {"seconds", seconds}, {"finished", finished}});
}

std::expected<Json, std::string> carrier_pair_opens(size_t count, std::chrono::seconds limit) {
  auto relay = relay_from_environment();
  std::vector<double> open_ms;
  size_t failed = 0;
  const auto start = Clock::now();
  for (size_t i = 0; i < count && Clock::now() - start < limit; ++i) {
    ForwardersGone forwarders_gone;
    PagePeer a, b;
    const auto opening = Clock::now();
    if (connect_through(a, b, relay.get())) {
      open_ms.push_back(ms_since(opening));
    } else {
      ++failed;
    }
  }
  return with_setting({{"open_ms", open_ms}, {"failed", failed}});
}

std::expected<Json, std::string> carrier_pair_round_trips(size_t count, size_t size, bool bulk,
                                                          std::chrono::seconds limit) {
  ForwardersGone forwarders_gone;
  auto relay = relay_from_environment();
  PagePeer a, b;
  a.keep_messages(false);
  b.keep_messages(false);
  const auto opening = Clock::now();
  if (auto connected = connect_through(a, b, relay.get()); !connected) {
    return std::unexpected(connected.error());
  }
  const double open_ms = ms_since(opening);

  // The echo runs on a thread of its own, as a page answers from its own
  // thread rather than from inside the carrier's delivery.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<uint8_t>> to_echo;
  std::atomic<bool> stop{false};
  b.on_message([&](uint8_t lane, std::span<const uint8_t> message) {
    if (lane != 1) return;
    std::lock_guard lock(mutex);
    to_echo.emplace_back(message.begin(), message.end());
    changed.notify_one();
  });
  std::thread echo([&] {
    std::unique_lock lock(mutex);
    while (!stop) {
      changed.wait(lock, [&] { return stop || !to_echo.empty(); });
      while (!to_echo.empty()) {
        auto message = std::move(to_echo.front());
        to_echo.pop_front();
        lock.unlock();
        (void)b.send(1, message);
        lock.lock();
      }
    }
  });
  // Full speed on "file": at most 8 MiB sent and not yet arrived, as a page
  // keeps its channel's buffered amount.
  constexpr uint64_t kInFlight = 8 << 20;
  std::atomic<uint64_t> bulk_sent{0};
  std::thread bulk_sender;
  if (bulk) {
    bulk_sender = std::thread([&] {
      const std::vector<uint8_t> chunk(64 * 1024, 0x33);
      while (!stop) {
        const bool room =
            b.wait_for([&](const PageLog& log) { return stop || bulk_sent - log.message_bytes < kInFlight; },
                       std::chrono::milliseconds(100));
        if (stop || !room) continue;
        if (!a.send(4, chunk)) break;
        bulk_sent += chunk.size();
      }
    });
    b.wait_for([](const PageLog& log) { return log.message_bytes >= (2u << 20); }, std::chrono::seconds(1));
  }

  std::vector<double> rtt_ms;
  std::string failure;
  const std::vector<uint8_t> ping(size, 0x11);
  const uint64_t bulk_before = b.log().message_bytes;
  const auto pinging = Clock::now();
  for (size_t i = 0; i < count && Clock::now() - pinging < limit; ++i) {
    const auto sent_at = Clock::now();
    if (auto sent = a.send(1, ping); !sent) {
      failure = "send: " + sent.error();
      break;
    }
    if (!a.wait_for([&](const PageLog& log) { return log.message_count > i; }, std::chrono::seconds(10))) {
      failure = "no echo within 10 s";
      break;
    }
    rtt_ms.push_back(ms_since(sent_at));
  }
  const double ping_seconds = ms_since(pinging) / 1000;
  const uint64_t bulk_moved = b.log().message_bytes - bulk_before;
  {
    std::lock_guard lock(mutex);
    stop = true;
    changed.notify_all();
  }
  echo.join();
  if (bulk_sender.joinable()) bulk_sender.join();
  b.on_message({});
  if (!failure.empty() && rtt_ms.empty()) return std::unexpected(failure);
  return with_setting({{"open_ms", open_ms},
                       {"rtt_ms", rtt_ms},
                       {"bulk_gbit", bulk ? static_cast<double>(bulk_moved) * 8 / ping_seconds / 1e9 : 0.0},
                       {"stopped", failure}});
}

std::expected<Json, std::string> carrier_to_browser_goodput(size_t bytes, size_t size, std::chrono::seconds limit) {
  if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) {
    return std::unexpected(missing);
  }
  BrowserPeer peer;
  if (!peer.error().empty()) return std::unexpected(peer.error());
  ForwardersGone forwarders_gone;
  auto relay = relay_from_environment();
  // The carrier sits at end a, Chromium at end b.
  const auto route = route_through(relay.get(), {.end = PathEnd::a});
  PagePeer carrier;
  carrier.keep_messages(false);
  carrier.route_candidates(route_through(relay.get(), {.end = PathEnd::b}));

  const auto opening = Clock::now();
  if (auto created = peer.create(); !created) return std::unexpected("create: " + created.error());
  std::vector<int> refs;
  for (const auto& lane : telvo::testing::carrier_lanes()) {
    auto ref = peer.add_channel(lane);
    if (!ref) return std::unexpected("channel: " + ref.error());
    refs.push_back(*ref);
  }
  if (auto opened = carrier.open({}, false); !opened) return std::unexpected("open: " + opened.error());
  auto answer = peer.answer(route_description(carrier.offer(), route));
  if (!answer) return std::unexpected("answer: " + answer.error());
  if (auto applied = carrier.answer(*answer); !applied) {
    return std::unexpected("apply: " + applied.error());
  }
  size_t browser_open = 0;
  while (!(has_event(carrier.log(), "open") && browser_open == refs.size())) {
    if (Clock::now() - opening > kOpenLimit) return std::unexpected("lanes did not open");
    for (const auto& line : carrier.take_candidates()) {
      const auto routed = route ? route(line) : std::optional(line);
      if (routed) (void)peer.add_candidate(*routed);
    }
    for (const auto& event : peer.take_events("candidate")) {
      if (event.contains("candidate")) carrier.candidate(event["candidate"].get<std::string>());
    }
    browser_open += peer.take_events("open").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const double open_ms = ms_since(opening);
  if (auto mode = peer.call({{"cmd", "mode"}, {"ref", refs[4]}, {"mode", "count"}}); !mode) {
    return std::unexpected("mode: " + mode.error());
  }

  const std::vector<uint8_t> message(size, 0x5a);
  const size_t count = (bytes + size - 1) / size;
  const uint64_t total = uint64_t{count} * size;
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    if (auto sent = carrier.send(4, message); !sent) return std::unexpected("send: " + sent.error());
  }
  const auto limit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  auto got = peer.call({{"cmd", "received"}, {"ref", refs[4]}, {"bytes", total}, {"timeoutMs", limit_ms}},
                       limit + std::chrono::seconds(10));
  const double seconds = ms_since(start) / 1000;
  const bool finished = got.has_value();
  if (!got) got = peer.call({{"cmd", "received"}, {"ref", refs[4]}, {"bytes", 0}});
  if (!got) return std::unexpected("received: " + got.error());
  return with_setting({{"open_ms", open_ms},
                       {"bytes", (*got)["bytes"].get<uint64_t>()},
                       {"seconds", seconds},
                       {"finished", finished}});
}

}  // namespace telvo::carrier::testing
