/*
 * Supplies the traffic that the scenarios between two carriers are built from: connecting a pair,
 * echoing a lane, timing round trips and keeping a lane busy. The echo and the feed each own a
 * thread that starts in the constructor and is joined in the destructor, so the peers they refer
 * to must outlive them. Progress is read from the receiving peer's log, whose counters also decide
 * when more may be sent.
 */
#include "tests/carrier/real_path/pair_traffic.h"

#include "engine/sctp/pacing/knob.h"
#include "tests/carrier/real_path/path_relay.h"

namespace telvo::carrier::testing {
namespace {

using telvo::testing::PathEnd;

constexpr auto kOpenLimit = std::chrono::seconds(20);
constexpr auto kEchoLimit = std::chrono::seconds(10);
constexpr uint8_t kFileLane = 4;

}  // namespace

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

nlohmann::json with_setting(nlohmann::json figures) {
  // Reads the switch in this process, so it reports the setting the figures were really made with.
  figures["paced"] = telvo::sctp::sctp_knob_enabled(telvo::sctp::kKnobRate);
  return figures;
}

std::expected<void, std::string> connect_through(PagePeer& a, PagePeer& b, telvo::testing::UdpRelay* relay,
                                                 uint32_t flow) {
  // Each side is handed the other's candidates, so each route names the other's end.
  a.route_candidates(route_through(relay, {.end = PathEnd::b, .flow = flow}));
  b.route_candidates(route_through(relay, {.end = PathEnd::a, .flow = flow}));
  return connect_pair(a, b, {}, false, kOpenLimit);
}

std::expected<void, std::string> RelayedPair::open() {
  relay = relay_from_environment();
  a.keep_messages(false);
  b.keep_messages(false);
  // Starts after the relay is up, so `open_ms` covers the connecting alone.
  const auto opening = Clock::now();
  if (auto connected = connect_through(a, b, relay.get()); !connected) return connected;
  open_ms = ms_since(opening);
  return {};
}

LaneEcho::LaneEcho(PagePeer& peer, uint8_t lane) : peer_(peer) {
  peer_.on_message([this, lane](uint8_t on, std::span<const uint8_t> message) {
    if (on != lane) return;
    std::lock_guard lock(mutex_);
    // Copies the message, because the thread sends it after this handler has returned.
    to_echo_.emplace_back(message.begin(), message.end());
    changed_.notify_one();
  });
  thread_ = std::thread([this, lane] {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      changed_.wait(lock, [&] { return stop_ || !to_echo_.empty(); });
      // Empties the queue before looking at `stop_` again. The lock is released around each send,
      // so the handler can queue new messages meanwhile.
      while (!to_echo_.empty()) {
        auto message = std::move(to_echo_.front());
        to_echo_.pop_front();
        lock.unlock();
        (void)peer_.send(lane, message);
        lock.lock();
      }
    }
  });
}

LaneEcho::~LaneEcho() {
  {
    // Set under the lock, so the thread cannot miss the wake-up between checking `stop_` and going
    // to sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  thread_.join();
  // The handler holds `this`, so it has to be removed before the object is gone.
  peer_.on_message({});
}

RoundTrips round_trips(PagePeer& from, uint8_t lane, size_t size, size_t count, const std::function<bool()>& more) {
  RoundTrips trips;
  const std::vector<uint8_t> ping(size, 0x11);
  // Echoes are told by the total count: with 7 messages logged before, the first ping waits for
  // the 8th. Nothing but echoes may therefore arrive at `from` meanwhile.
  const size_t before = from.log().message_count;
  for (size_t i = 0; i < count && more(); ++i) {
    const auto sent_at = Clock::now();
    if (auto sent = from.send(lane, ping); !sent) {
      trips.stopped = "send: " + sent.error();
      break;
    }
    if (!from.wait_for([&](const PageLog& log) { return log.message_count > before + i; }, kEchoLimit)) {
      trips.stopped = "no echo within 10 s";
      break;
    }
    trips.rtt_ms.push_back(ms_since(sent_at));
  }
  return trips;
}

void wait_until_under_way(PagePeer& to) {
  // The outcome is ignored on purpose of the bound: after 1 second the caller goes on, even if 2
  // MiB have not arrived.
  to.wait_for([](const PageLog& log) { return log.message_bytes >= (2u << 20); }, std::chrono::seconds(1));
}

FileFeed::FileFeed(PagePeer& from, PagePeer& to, uint64_t in_flight) : to_(to) {
  thread_ = std::thread([this, &from, in_flight] {
    const std::vector<uint8_t> chunk(kChunk, 0x33);
    uint64_t sent = 0;
    while (!stop_) {
      // The short timeout makes the thread look at `stop_` again at least every 100 ms or so, even
      // when nothing arrives.
      const bool room = to_.wait_for(
          [&](const PageLog& log) { return stop_ || sent - log.lane_counts[kFileLane] * kChunk < in_flight; },
          std::chrono::milliseconds(100));
      if (stop_ || !room) continue;
      if (!from.send(kFileLane, chunk)) break;
      sent += kChunk;
    }
  });
}

FileFeed::~FileFeed() {
  stop_ = true;
  thread_.join();
}

uint64_t FileFeed::arrived() const { return to_.log().lane_counts[kFileLane] * kChunk; }

}  // namespace telvo::carrier::testing
