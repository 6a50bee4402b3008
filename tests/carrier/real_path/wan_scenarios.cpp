#include "tests/carrier/real_path/wan_scenarios.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/carrier/pair/page_peer.h"
#include "tests/carrier/real_path/pair_traffic.h"
#include "tests/carrier/real_path/path_relay.h"
#include "tests/support/browser/browser_peer.h"

namespace telvo::carrier::testing {
namespace {

using telvo::testing::BrowserPeer;
using telvo::testing::PairRoute;
using telvo::testing::PathEnd;
using telvo::testing::UdpRelay;
using telvo::testing::WayCounts;

constexpr size_t kChunk = FileFeed::kChunk;
// What a flow kept full may have sent and not yet delivered: far more than
// the path holds, as a page that keeps its channel's buffer full.
constexpr uint64_t kFeedInFlight = 8u << 20;
// After a join, the time the flows get to settle before they are measured.
constexpr auto kSettle = std::chrono::seconds(2);
constexpr auto kSlice = std::chrono::milliseconds(100);

WayCounts since(const WayCounts& later, const WayCounts& earlier) {
  return {later.arrived - earlier.arrived, later.queue_dropped - earlier.queue_dropped, later.lost - earlier.lost,
          later.forwarded - earlier.forwarded, later.forwarded_bytes - earlier.forwarded_bytes};
}

PairRoute pair_route(UdpRelay* relay, uint32_t flow) {
  return {route_through(relay, {.end = PathEnd::a, .flow = flow}),
          route_through(relay, {.end = PathEnd::b, .flow = flow})};
}

std::expected<std::unique_ptr<BrowserPeer>, std::string> start_chromium() {
  if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) {
    return std::unexpected(missing);
  }
  auto peer = std::make_unique<BrowserPeer>();
  if (!peer->error().empty()) return std::unexpected(peer->error());
  return peer;
}

// A flow kept full on "file" through the shared bottleneck: a carrier pair
// or Chromium's.
class Flow {
 public:
  virtual ~Flow() = default;
  // Sends from now on, until `ends` at the latest.
  virtual void start(Clock::time_point ends) = 0;
  // Stops sending (or waits for the end); why the flow failed, or empty.
  virtual std::string finish() = 0;
};

class CarrierFlow : public Flow {
 public:
  std::expected<void, std::string> open(UdpRelay* relay, uint32_t flow) {
    a_.keep_messages(false);
    b_.keep_messages(false);
    return connect_through(a_, b_, relay, flow);
  }
  void start(Clock::time_point) override { feed_.emplace(a_, b_, kFeedInFlight); }
  std::string finish() override {
    feed_.reset();
    return {};
  }

 private:
  PagePeer a_, b_;
  std::optional<FileFeed> feed_;
};

class ChromiumFlow : public Flow {
 public:
  ChromiumFlow(BrowserPeer& peer, PairRoute route) : peer_(peer), route_(std::move(route)) {}
  ~ChromiumFlow() override { (void)finish(); }
  void start(Clock::time_point ends) override {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(ends - Clock::now());
    // More messages than the time can carry: the limit ends the transfer.
    thread_ = std::thread([this, limit] { result_ = peer_.loopback_load(1u << 22, kChunk, 0, limit, route_); });
  }
  std::string finish() override {
    if (thread_.joinable()) thread_.join();
    return result_ && !*result_ ? "Chromium: " + result_->error() : "";
  }

 private:
  BrowserPeer& peer_;
  PairRoute route_;
  std::optional<std::expected<telvo::testing::BrowserLoad, std::string>> result_;
  std::thread thread_;
};

}  // namespace

std::expected<Json, std::string> chromium_pair_goodput(size_t bytes, size_t size, size_t ping,
                                                       std::chrono::seconds limit) {
  auto peer = start_chromium();
  if (!peer) return std::unexpected(peer.error());
  auto relay = relay_from_environment();
  auto load = (*peer)->loopback_load((bytes + size - 1) / size, size, ping, limit, pair_route(relay.get(), 0));
  if (!load) return std::unexpected(load.error());
  return with_path_counts(relay.get(), 0,
                          {{"open_ms", load->open_ms},
                           {"bytes", load->bytes},
                           {"seconds", load->seconds},
                           {"finished", load->finished},
                           {"rtt_ms", load->rtt_ms}});
}

std::expected<Json, std::string> shared_bottleneck(bool chromium_first, std::chrono::seconds join,
                                                   std::chrono::seconds window) {
  ForwardersGone forwarders_gone;
  auto relay = relay_from_environment();
  if (!relay) return std::unexpected("a shared bottleneck needs the relay (TELVO_BENCH_RATE_MBIT)");
  constexpr uint32_t kFirst = 1, kSecond = 2;
  std::unique_ptr<BrowserPeer> browser;
  std::unique_ptr<Flow> first;
  CarrierFlow second;
  if (chromium_first) {
    auto started = start_chromium();
    if (!started) return std::unexpected(started.error());
    browser = std::move(*started);
    first = std::make_unique<ChromiumFlow>(*browser, pair_route(relay.get(), kFirst));
  } else {
    auto carriers = std::make_unique<CarrierFlow>();
    if (auto opened = carriers->open(relay.get(), kFirst); !opened) return std::unexpected(opened.error());
    first = std::move(carriers);
  }
  if (auto opened = second.open(relay.get(), kSecond); !opened) return std::unexpected(opened.error());

  // The timeline starts once the first flow's data passes the bottleneck
  // (Chromium's pair opens inside its page first); Chromium's transfer is
  // timed from its own start, a little before that.
  const auto measured = join + kSettle + window;
  first->start(Clock::now() + measured + std::chrono::seconds(2));
  const auto waiting = Clock::now();
  while (relay->towards(PathEnd::b, kFirst).forwarded_bytes < (512u << 10)) {
    if (Clock::now() - waiting > std::chrono::seconds(30)) {
      const std::string failed = first->finish();
      return std::unexpected("the first flow did not start" + (failed.empty() ? "" : ": " + failed));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto t0 = Clock::now();
  const auto slice_at = [](std::chrono::seconds at) { return static_cast<size_t>(at / kSlice); };
  const size_t join_at = slice_at(join), window_from = slice_at(join + kSettle), window_to = slice_at(measured);
  std::vector<std::array<WayCounts, 2>> samples;
  for (size_t k = 0; k <= window_to; ++k) {
    std::this_thread::sleep_until(t0 + k * kSlice);
    if (k == join_at) second.start({});
    samples.push_back({relay->towards(PathEnd::b, kFirst), relay->towards(PathEnd::b, kSecond)});
  }
  const std::string failed = first->finish();
  (void)second.finish();
  if (!failed.empty()) return std::unexpected(failed);

  const auto flow_figures = [&](size_t which) {
    double stalled_s = 0;
    for (size_t k = window_from; k < window_to; ++k) {
      if (samples[k + 1][which].forwarded_bytes == samples[k][which].forwarded_bytes) stalled_s += 0.1;
    }
    const WayCounts in_window = since(samples[window_to][which], samples[window_from][which]);
    return Json{{"window_bytes", in_window.forwarded_bytes}, {"stalled_s", stalled_s}, {"data", way_json(in_window)}};
  };
  Json figures = {{"first", flow_figures(0)},
                  {"second", flow_figures(1)},
                  {"window_s", std::chrono::duration<double>(window).count()}};
  // What the first flow had alone before the join, past its first second.
  const size_t alone_from = join_at > 10 ? 10 : 0;
  figures["first"]["alone_bytes"] = samples[join_at][0].forwarded_bytes - samples[alone_from][0].forwarded_bytes;
  figures["first"]["alone_s"] = static_cast<double>(join_at - alone_from) / 10;
  return with_setting(figures);
}

}  // namespace telvo::carrier::testing
