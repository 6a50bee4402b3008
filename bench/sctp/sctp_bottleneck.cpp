// Our association's sending through a WAN-like bottleneck in memory, under a
// simulated clock: a link of 50 Mbit/s each way (counting DTLS's 37 bytes on
// every datagram, as a relay counts UDP payloads) with a 64 KiB drop-tail
// queue, a propagation delay of half the round trip each way and optional
// random loss. A run takes seconds of CPU for tens of simulated seconds.
//
// BM_OneFlow: 32 MiB on one reliable ordered stream ("file", 64 KiB
// messages, written as the carrier writes: the unsent bytes kept to about
// 1 ms of sending at least 32 KiB, the buffered bytes to its send limit),
// with a 16-byte message every 8 ms on another stream ("in") that the peer
// echoes at once, from 2 MiB delivered on. Counters: goodput and its share
// of the link's 50 Mbit/s, the share of our data datagrams the queue dropped and the random loss
// dropped, the queueing delay of our datagrams at the 50th and 99th
// percentile, the "in" round trips at the same percentiles, and the T3-rtx
// expiries. paced 0 runs the classic windows alone (TELVO_SCTP_RATE=off);
// BM_UsrsctpFlow runs the same transfer between two usrsctp stacks, the
// SCTP stack under Chromium's data channels, as the yardstick.
// BM_Shared: two flows through one queue, each kept full for the whole run,
// the second starting 2 s (and 0.37, 0.74, 1.11 s more) after the first:
// ours and ours, or ours beside
// usrsctp; each one's share of the link over 20 s from 4 s after the second
// start, the mean and the least of four runs with other seeds, and the
// most any flow of them lost at the queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tests/engine/sctp/bulk_flow.h"
#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

namespace {

using namespace telvo;
using namespace telvo::sctp;
using namespace telvo::sctp::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr size_t kTransfer = 32 * 1024 * 1024;
constexpr Duration kProbeEvery = milliseconds(8);
constexpr size_t kProbesAfter = 2 * 1024 * 1024;
const Instant kStart = Instant::from_nanos(1'000'000'000);

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }
double ms_of(Duration d) { return seconds_of(d) * 1000; }

// A usrsctp pair through the same kind of path: the client sends.
class UsrsctpFlow {
  UsrsctpPeer server_, client_;

 public:
  UsrsctpFlow(const Path& path, uint64_t seed, Instant now)
      : server_(true, now), client_(false, now), sim(client_, server_, plan_through(path, seed)) {
    sim.now = now;
  }

  void start(Instant at) {
    sim.now = at;
    // As a browser's stack runs it: a timeout of at least 1 s.
    for (auto* peer : {&server_, &client_}) peer->set_rto(1000, 1000);
    client_.connect(server_.port());
  }
  void write_turn(size_t limit) {
    if (!client_.up()) return;
    if (!started_) started_ = sim.now;
    while (written_ < limit && client_.all_sent()) {
      for (int i = 0; i < 4 && written_ < limit; ++i, written_ += kFileMessage)
        client_.send(UsrsctpMessage{kFileStream, 53, false, message_});
    }
  }
  bool read() {
    for (const auto& m : server_.take_received()) got_ += m.bytes.size();
    return false;
  }
  size_t got() const { return got_; }
  OptInstant started() const { return started_; }
  const WayCounts& data_way() const { return sim.wire.counts(End::A); }

  Simulation sim;

 private:
  const std::vector<uint8_t> message_ = std::vector<uint8_t>(kFileMessage, 0x5A);
  size_t written_ = 0, got_ = 0;
  OptInstant started_;
};

// Runs `transfer` bytes through `path` (within `limit`) and sets the
// transfer's counters; `each_turn` runs after every turn.
template <class Flow>
void run_transfer(benchmark::State& state, const Path& path, size_t transfer, Flow& flow, Duration limit,
                  const std::function<void()>& each_turn = {}) {
  flow.start(kStart);
  run_turns(kStart + limit, transfer, [&] {
    if (each_turn) each_turn();
    return flow.got() >= transfer;
  }, flow);
  if (flow.got() < transfer || !flow.started()) {
    state.SkipWithError("the transfer did not finish");
    return;
  }
  const double mbit = static_cast<double>(transfer) * 8 / seconds_of(flow.sim.now - *flow.started()) / 1e6;
  const WayCounts& way = flow.data_way();
  const double sent = static_cast<double>(way.sent);
  state.counters["Mbit/s"] = mbit;
  state.counters["of_link_%"] = mbit * 1e6 / path.bits_per_second * 100;
  state.counters["queue_drop_%"] = static_cast<double>(way.queue_drops) / sent * 100;
  state.counters["random_drop_%"] = static_cast<double>(way.random_drops) / sent * 100;
  state.counters["qdelay_p50_ms"] = ms_of(quantile(way.queue_waits, 0.5));
  state.counters["qdelay_p99_ms"] = ms_of(quantile(way.queue_waits, 0.99));
}

// args: round trip in ms, random loss in per mille, paced, queue in KiB.
void BM_OneFlow(benchmark::State& state) {
  const Path path = make_path(milliseconds(state.range(0)), static_cast<double>(state.range(1)) / 1000,
                              kPathBitsPerSecond, static_cast<uint64_t>(state.range(3)) * 1024);
  for (auto _ : state) {
    BulkFlow flow(path, 7, state.range(2) != 0);
    // Round trips begin once the transfer runs, as the carrier's
    // round-trip benchmark waits for it too.
    run_transfer(state, path, kTransfer, flow, seconds(60), [&] {
      if (flow.got() >= kProbesAfter) flow.probe(kProbeEvery);
    });
    state.counters["in_rtt_p50_ms"] = ms_of(quantile(flow.round_trips, 0.5));
    state.counters["in_rtt_p99_ms"] = ms_of(quantile(flow.round_trips, 0.99));
    state.counters["t3"] = static_cast<double>(flow.tx().t3_expiries);
  }
}

// args: round trip in ms, random loss in per mille.
void BM_UsrsctpFlow(benchmark::State& state) {
  const Path path = make_path(milliseconds(state.range(0)), static_cast<double>(state.range(1)) / 1000);
  for (auto _ : state) {
    UsrsctpFlow flow(path, 7, kStart);
    run_transfer(state, path, kTransfer, flow, seconds(120));
  }
}

// A fast path: 0.2 ms round trip, 2.4 Gbit/s, a 256 KiB queue, as a
// loopback path to a receiver that keeps up; 10 MiB. arg: paced.
void BM_FastPath(benchmark::State& state) {
  const Path path = make_path(std::chrono::microseconds(200), 0, 2.4e9, 256 * 1024);
  for (auto _ : state) {
    BulkFlow flow(path, 7, state.range(0) != 0);
    run_transfer(state, path, 10 * 1024 * 1024, flow, seconds(60));
  }
}

constexpr Duration kSecondAfter = seconds(2);
constexpr Duration kSettle = seconds(4);
constexpr Duration kShared = seconds(20);

// Ours kept full, then a `Second` made with `extra` beside it through the
// same queue; each one's share of the link over the measured part, the mean
// and the least over the iterations (each with its own seeds and the second
// joining 370 ms later than in the one before).
template <class Second, class... Extra>
void run_shared(benchmark::State& state, Extra... extra) {
  constexpr size_t kEndless = SIZE_MAX;
  double first_sum = 0, second_sum = 0, first_least = 1, second_least = 1, drop_most = 0;
  uint64_t seed = 7;
  for (auto _ : state) {
    // A fresh path: its queue keeps the last run's instants.
    const Path path = make_path(milliseconds(state.range(0)), 0);
    BulkFlow first(path, seed, true);
    Second second(path, seed + 100, extra...);
    // Each run lets the second flow join at another phase of the first's.
    first.start(kStart);
    run_turns(kStart + kSecondAfter + static_cast<int64_t>(seed - 7) * milliseconds(370), kEndless, {}, first);
    ++seed;
    second.start(first.sim.now);
    run_turns(first.sim.now + kSettle, kEndless, {}, first, second);
    const size_t first_before = first.got(), second_before = second.got();
    const Instant from = first.sim.now;
    run_turns(from + kShared, kEndless, {}, first, second);
    const double link = path.bits_per_second / 8 * seconds_of(first.sim.now - from);
    const double first_share = static_cast<double>(first.got() - first_before) / link;
    const double second_share = static_cast<double>(second.got() - second_before) / link;
    first_sum += first_share;
    second_sum += second_share;
    first_least = std::min(first_least, first_share);
    second_least = std::min(second_least, second_share);
    for (const WayCounts* w : {&first.data_way(), &second.data_way()})
      drop_most = std::max(drop_most, static_cast<double>(w->queue_drops) / static_cast<double>(w->sent));
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["first_%"] = first_sum / n * 100;
  state.counters["second_%"] = second_sum / n * 100;
  state.counters["first_least_%"] = first_least * 100;
  state.counters["second_least_%"] = second_least * 100;
  state.counters["queue_drop_most_%"] = drop_most * 100;
}

// args: round trip in ms; ours, then ours again.
void BM_SharedOurs(benchmark::State& state) { run_shared<BulkFlow>(state, true); }

// args: round trip in ms; ours, then usrsctp beside it.
void BM_SharedUsrsctp(benchmark::State& state) { run_shared<UsrsctpFlow>(state, kStart); }

BENCHMARK(BM_OneFlow)
    ->ArgNames({"rtt_ms", "loss_permille", "paced", "queue_kib"})
    ->Args({20, 0, 1, 64})
    ->Args({50, 0, 1, 64})
    ->Args({20, 10, 1, 64})
    ->Args({50, 10, 1, 64})
    ->Args({20, 30, 1, 64})
    ->Args({50, 30, 1, 64})
    ->Args({20, 0, 1, 8})
    ->Args({20, 0, 0, 64})
    ->Args({50, 0, 0, 64})
    ->Args({20, 10, 0, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UsrsctpFlow)
    ->ArgNames({"rtt_ms", "loss_permille"})
    ->Args({20, 0})
    ->Args({50, 0})
    ->Args({20, 10})
    ->Args({20, 30})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastPath)->ArgName("paced")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedOurs)->ArgName("rtt_ms")->Arg(20)->Arg(50)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedUsrsctp)->ArgName("rtt_ms")->Arg(20)->Arg(50)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
