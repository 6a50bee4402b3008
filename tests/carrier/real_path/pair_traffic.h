#pragma once
// The traffic the carrier scenarios run over a pair of carriers: opening the
// pair through the test's relay, an echo on one lane, round trips one at a
// time, and "file" kept full as a page keeps its channel's buffer.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/carrier/pair/page_peer.h"
#include "tests/support/net/udp_relay.h"

namespace telvo::carrier::testing {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start);

// `figures` with "paced": whether this process's associations pace.
nlohmann::json with_setting(nlohmann::json figures);

// Opens the two carriers, each reaching the other through `relay` when there
// is one: `a` sits at the path's end a and `b` at end b, counted as `flow`.
std::expected<void, std::string> connect_through(PagePeer& a, PagePeer& b, telvo::testing::UdpRelay* relay,
                                                 uint32_t flow = 0);

// Two carriers with the relay the environment asks for between them
// (path_relay.h), counting the messages they receive without keeping them.
struct RelayedPair {
  ForwardersGone forwarders_gone;  // goes last, after both carriers
  std::unique_ptr<telvo::testing::UdpRelay> relay;
  PagePeer a, b;
  double open_ms = 0;  // from the start of `open` to all five lanes open on both

  // Opens both, `a` at the path's end a (without a relay: directly).
  std::expected<void, std::string> open();
};

// Sends every message `peer` receives on `lane` back on that lane, from a
// thread of its own, as a page answers from its own thread rather than from
// inside the carrier's delivery. Holds the peer's message sink while it lives.
class LaneEcho {
 public:
  LaneEcho(PagePeer& peer, uint8_t lane);
  ~LaneEcho();
  LaneEcho(const LaneEcho&) = delete;
  LaneEcho& operator=(const LaneEcho&) = delete;

 private:
  PagePeer& peer_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> to_echo_;
  bool stop_ = false;
  std::thread thread_;
};

// Round trips of `size` bytes on `lane`, one at a time, from `from` to a
// peer that echoes them (and sends `from` nothing else): at most `count`,
// while `more()` holds. A round trip whose echo has not come within 10 s
// ends the run, and `stopped` says why.
struct RoundTrips {
  std::vector<double> rtt_ms;
  std::string stopped;
};
RoundTrips round_trips(PagePeer& from, uint8_t lane, size_t size, size_t count, const std::function<bool()>& more);

// Waits until `to` has received 2 MiB, or for a second: a transfer is under
// way then, so what is measured beside it is the transfer, not its start.
void wait_until_under_way(PagePeer& to);

// Keeps lane "file" from `from` to `to` full, from a thread of its own until
// destroyed: 64 KiB messages, at most `in_flight` bytes sent and not yet
// arrived at `to`, as a page keeps its channel's buffered amount.
class FileFeed {
 public:
  static constexpr size_t kChunk = 64 * 1024;
  FileFeed(PagePeer& from, PagePeer& to, uint64_t in_flight);
  ~FileFeed();
  FileFeed(const FileFeed&) = delete;
  FileFeed& operator=(const FileFeed&) = delete;

  // Bytes of "file" that have arrived at `to` (whoever sent them).
  uint64_t arrived() const;

 private:
  PagePeer& to_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace telvo::carrier::testing
