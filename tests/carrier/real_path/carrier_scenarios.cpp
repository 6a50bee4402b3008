/*
 * Runs the timed transfers between two carriers, or from a carrier to a browser page, and returns
 * the figures as JSON. Each scenario connects first and starts its clock afterwards, so that
 * opening is reported apart from the traffic. Echo and feed threads work beside the measured
 * transfer, and the order of declarations makes them stop before the carriers they use are
 * destroyed. A transfer cut short by its limit still gives figures, marked as unfinished.
 */
#include "tests/carrier/real_path/carrier_scenarios.h"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/carrier/pair/page_peer.h"
#include "tests/carrier/real_path/browser_link.h"
#include "tests/carrier/real_path/pair_traffic.h"
#include "tests/carrier/real_path/path_relay.h"
#include "tests/carrier/real_path/thread_cpu.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::carrier::testing {
namespace {

using telvo::testing::BrowserPeer;
using telvo::testing::PathEnd;

constexpr auto kOpenLimit = std::chrono::seconds(20);
constexpr uint8_t kInLane = 1, kFileLane = 4;

// CPU seconds of the sending carrier's I/O thread (its engine, pacer,
// encryption and sockets): the first carrier a pair opens starts the first.
double sender_cpu_seconds() {
  // A running total since the thread began, so callers subtract an earlier reading. Without such a
  // thread it is 0.
  const auto io = threads_named("remote-peer");
  return io.empty() ? 0 : io.front().seconds;
}

}  // namespace

std::expected<Json, std::string> carrier_pair_goodput(size_t bytes, size_t size, size_t ping,
                                                      std::chrono::seconds limit) {
  RelayedPair pair;
  if (auto opened = pair.open(); !opened) return std::unexpected(opened.error());
  // Declared after the pair and so destroyed before it: the echo thread has ended by the time its
  // carrier goes.
  std::optional<LaneEcho> echo;
  if (ping > 0) echo.emplace(pair.b, kInLane);
  const std::vector<uint8_t> message(size, 0x5a);
  // Rounds up to whole messages: 100000 bytes in messages of 65536 make 2 messages, 131072 bytes
  // in all. `size` must be above 0.
  const size_t count = (bytes + size - 1) / size;
  // Read once the pair is open, which keeps the cost of the handshake out of the CPU figures.
  const double sender_cpu_before = sender_cpu_seconds(), cpu_before = process_cpu_seconds();
  const auto start = Clock::now();
  for (size_t i = 0; i < count; ++i) {
    // The whole transfer is handed over before the ping thread exists, so this early return leaves
    // no thread to join.
    if (auto sent = pair.a.send(kFileLane, message); !sent) return std::unexpected("send: " + sent.error());
  }
  // Shared with the ping thread and therefore atomic. `trips` needs no lock, as it is read only
  // after the join.
  std::atomic<bool> over{false};
  RoundTrips trips;
  std::thread pinger;
  if (ping > 0) {
    pinger = std::thread([&] {
      wait_until_under_way(pair.b);
      // The count is no bound here: the pings end when `over` is set or a round trip fails. `over`
      // is looked at between round trips, so one in flight is finished first.
      trips = round_trips(pair.a, kInLane, ping, std::numeric_limits<size_t>::max(), [&] { return !over; });
    });
  }
  size_t arrived = 0;
  // The predicate stores the count on each check, so a wait that runs into the limit still leaves
  // the number that had arrived.
  const bool finished = pair.b.wait_for(
      [&](const PageLog& log) {
        arrived = log.lane_counts[kFileLane];
        return arrived >= count;
      },
      limit);
  // Time and CPU are taken before the join, which may wait for a last echo and would lengthen
  // both.
  const double seconds = ms_since(start) / 1000;
  const double sender_cpu_s = sender_cpu_seconds() - sender_cpu_before, cpu_s = process_cpu_seconds() - cpu_before;
  over = true;
  if (pinger.joinable()) pinger.join();
  return with_setting(with_path_counts(pair.relay.get(), 0,
                                       {{"open_ms", pair.open_ms},
                                        {"bytes", uint64_t{arrived} * size},
                                        {"seconds", seconds},
                                        {"finished", finished},
                                        {"sender_cpu_s", sender_cpu_s},
                                        {"cpu_s", cpu_s},
                                        {"rtt_ms", trips.rtt_ms},
                                        {"stopped", trips.stopped}}));
}

std::expected<Json, std::string> carrier_pair_opens(size_t count, std::chrono::seconds limit) {
  auto relay = relay_from_environment();
  std::vector<double> open_ms;
  size_t failed = 0;
  const auto start = Clock::now();
  // The limit is checked between pairs, so a pair already opening may run past it. All pairs share
  // the one relay.
  for (size_t i = 0; i < count && Clock::now() - start < limit; ++i) {
    // Declared before the two carriers, so it is destroyed after them in each round.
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
  RelayedPair pair;
  if (auto opened = pair.open(); !opened) return std::unexpected(opened.error());
  PagePeer &a = pair.a, &b = pair.b;
  LaneEcho echo(b, kInLane);
  // Full speed on "file": at most 8 MiB sent and not yet arrived.
  std::optional<FileFeed> feed;
  if (bulk) {
    feed.emplace(a, b, 8u << 20);
    wait_until_under_way(b);
  }
  // What arrived during the warm-up is subtracted, so the bulk rate covers the time of the pings
  // alone.
  const uint64_t bulk_before = feed ? feed->arrived() : 0;
  const auto pinging = Clock::now();
  const RoundTrips trips = round_trips(a, kInLane, size, count, [&] { return Clock::now() - pinging < limit; });
  const double ping_seconds = ms_since(pinging) / 1000;
  // Read before the feed is reset, since the feed does the counting. 125000000 bytes moved in 1
  // second come out as 1 Gbit/s.
  const uint64_t bulk_moved = feed ? feed->arrived() - bulk_before : 0;
  feed.reset();
  // A stop after some round trips still gives those figures, with the reason in "stopped"; it is
  // an error only when none was completed.
  if (!trips.stopped.empty() && trips.rtt_ms.empty()) return std::unexpected(trips.stopped);
  return with_setting({{"open_ms", pair.open_ms},
                       {"rtt_ms", trips.rtt_ms},
                       {"bulk_gbit", static_cast<double>(bulk_moved) * 8 / ping_seconds / 1e9},
                       {"stopped", trips.stopped}});
}

std::expected<Json, std::string> carrier_to_browser_goodput(size_t bytes, size_t size, std::chrono::seconds limit) {
  ForwardersGone forwarders_gone;
  PagePeer carrier;
  carrier.keep_messages(false);
  auto link = connect_to_browser(carrier);
  if (!link) return std::unexpected(link.error());
  BrowserPeer& peer = *link->peer;
  const double open_ms = link->open_ms;
  const std::vector<int>& refs = link->refs;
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
  // The page itself waits up to `limit` for the bytes. The call gets 10 seconds more, so that the
  // page's own reply about a timeout can still come back.
  auto got = peer.call({{"cmd", "received"}, {"ref", refs[4]}, {"bytes", total}, {"timeoutMs", limit_ms}},
                       limit + std::chrono::seconds(10));
  const double seconds = ms_since(start) / 1000;
  const bool finished = got.has_value();
  // After a timeout, asking for 0 bytes is met at once and gives the count so far. The time was
  // taken before this second call.
  if (!got) got = peer.call({{"cmd", "received"}, {"ref", refs[4]}, {"bytes", 0}});
  if (!got) return std::unexpected("received: " + got.error());
  return with_setting({{"open_ms", open_ms},
                       {"bytes", (*got)["bytes"].get<uint64_t>()},
                       {"seconds", seconds},
                       {"finished", finished}});
}

}  // namespace telvo::carrier::testing
