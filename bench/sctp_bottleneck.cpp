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
// echoes at once, from 2 MiB delivered on. Counters: goodput and its share of the link's 50 Mbit/s,
// the share of our data datagrams the queue dropped and the random loss
// dropped, the queueing delay of our datagrams at the 50th and 99th
// percentile, the "in" round trips at the same percentiles, and the T3-rtx
// expiries. paced 0 runs the classic windows alone (TELVO_SCTP_RATE=off);
// BM_UsrsctpFlow runs the same transfer between two usrsctp stacks, the
// SCTP stack under Chromium's data channels, as the yardstick.
// BM_Shared: two flows through one queue, each kept full for the whole run,
// the second starting 2 s after the first: ours and ours, or ours beside
// usrsctp; each one's share of the link from 4 s after the second start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "tests/engine/sctp/harness.h"
#include "tests/engine/sctp/usrsctp_peer.h"

namespace {

using namespace telvo;
using namespace telvo::sctp;
using namespace telvo::sctp::testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kLinkBitsPerSecond = 50e6;
constexpr uint64_t kQueueBytes = 64 * 1024;
constexpr uint32_t kDtlsOverhead = 37;  // record header, explicit nonce and tag of AES-GCM
constexpr size_t kTransfer = 32 * 1024 * 1024;
constexpr size_t kFileMessage = 64 * 1024;
constexpr uint16_t kFile = 4;
constexpr uint16_t kIn = 1;
constexpr Duration kProbeEvery = milliseconds(8);
constexpr size_t kProbesAfter = 2 * 1024 * 1024;
// The application's turn: writes and reads happen at most this often, as
// the carrier's I/O thread tops up the association at each of its turns.
constexpr Duration kTurn = milliseconds(1);

double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }
double ms_of(Duration d) { return seconds_of(d) * 1000; }

// The two ways of one path, which flows through it share, and what one
// transfer through it moves.
struct Path {
  std::array<std::shared_ptr<Bottleneck>, 2> links;
  Duration rtt;
  double loss;
  double bits_per_second = kLinkBitsPerSecond;
  size_t transfer = kTransfer;
};

Path make_path(Duration rtt, double loss, double bits_per_second = kLinkBitsPerSecond, uint64_t queue = kQueueBytes) {
  Path p{{}, rtt, loss, bits_per_second};
  for (auto& link : p.links) {
    link = std::make_shared<Bottleneck>();
    link->rate_bytes_per_s = bits_per_second / 8;
    link->queue_bytes = queue;
    link->overhead_bytes = kDtlsOverhead;
  }
  return p;
}

WirePlan plan_through(const Path& path, uint64_t seed) {
  WirePlan plan;
  plan.seed = seed;
  plan.drop = path.loss;
  plan.min_delay = plan.max_delay = path.rtt / 2;
  plan.links = path.links;
  plan.keep_log = false;
  return plan;
}

TransportConfigPtr config() {
  auto c = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
  return c;
}

// One flow of ours: a client that sends "file" and "in", a server that
// reads everything and echoes "in".
class OurFlow {
  SctpSide client_, server_;
  SidePeer a_, b_;

 public:
  OurFlow(const Path& path, uint64_t seed, bool paced)
      : client_(seed * 2 + 1, config()), server_(seed * 2 + 2, config()), a_(client_), b_(server_),
        sim(a_, b_, plan_through(path, seed)), paced_(paced), transfer_(path.transfer) {}

  // Starts the handshake at `at`; the flow writes once it is established.
  void start(Instant at) {
    sim.now = at;
    client_.connect(sim.now);
  }

  // The application's turn at the current instant: top up "file" (up to
  // `limit` bytes in all), send a probe when one is due.
  void write_turn(size_t limit) {
    if (client_.state() != AssociationState::Established || server_.state() != AssociationState::Established) return;
    auto& a = tx();
    if (!start_) set_up();
    while (written_ < limit && may_write()) {
      if (!a.stream_write(kFile, file_message_, PayloadProtocolIdentifier::Binary)) break;
      written_ += kFileMessage;
    }
    // Probes begin once the transfer runs (2 MiB delivered), as the
    // carrier's round-trip benchmark waits for it too.
    if (got_ >= kProbesAfter && (!next_probe_ || sim.now >= *next_probe_)) {
      const std::vector<uint8_t> probe(16, static_cast<uint8_t>(probes_sent_.size()));
      if (a.stream_write(kIn, probe, PayloadProtocolIdentifier::Binary)) probes_sent_.push_back(sim.now);
      next_probe_ = sim.now + kProbeEvery;
    }
  }

  // Reads both ends; returns false (the simulation goes on).
  bool read() {
    if (!start_) return false;
    auto& b = rx();
    while (b.streams.contains(kFile)) {
      auto m = b.read_message(kFile);
      if (!m) break;
      got_ += m->length();
      if (got_ >= transfer_ && !finished_) finished_ = sim.now;
    }
    while (b.streams.contains(kIn)) {
      auto m = b.read_message(kIn);
      if (!m) break;
      std::vector<uint8_t> echo(m->length());
      (void)m->read(echo);
      (void)b.stream_write(kIn, echo, PayloadProtocolIdentifier::Binary);
    }
    auto& a = tx();
    while (a.streams.contains(kIn)) {
      auto m = a.read_message(kIn);
      if (!m) break;
      if (echoes_ < probes_sent_.size()) round_trips.push_back(sim.now - probes_sent_[echoes_++]);
    }
    client_.events.clear();
    server_.events.clear();
    return false;
  }

  Association& tx() { return *client_.association; }
  Association& rx() { return *server_.association; }
  size_t got() const { return got_; }
  OptInstant finished() const { return finished_; }
  OptInstant started() const { return start_; }
  const WayCounts& data_way() const { return sim.wire.counts(End::A); }

  Simulation sim;
  std::vector<Duration> round_trips;

 private:
  void set_up() {
    start_ = sim.now;
    if (!paced_) {
      for (auto* side : {&tx(), &rx()}) {
        side->pacing_disabled = true;
        side->pacer.reset();
      }
    }
    (void)tx().open_local_stream(kFile);
    (void)tx().open_local_stream(kIn);
  }

  // The carrier's send limits: paced, the unsent bytes under about 1 ms of
  // sending at the lower of the pacing and delivery rates (at least
  // 32 KiB) and the buffered bytes under twice the pacer's window (at
  // least 512 KiB, at most 4 MiB); unpaced, the buffered bytes under 512 KiB.
  bool may_write() {
    auto& a = tx();
    const uint64_t buffered = a.stream_buffered_amount(kFile).value_or(0);
    const auto s = a.rate_sample(sim.now);
    if (!paced_ || s.pacing_kbps == 0) return buffered + kFileMessage <= 512 * 1024 || buffered == 0;
    const uint64_t kbps = std::min(s.pacing_kbps, s.delivery_kbps > 0 ? s.delivery_kbps : s.pacing_kbps);
    const uint64_t unsent = std::max<uint64_t>(kbps / 8, 32 * 1024);
    const uint64_t limit = std::clamp<uint64_t>(
        uint64_t{s.pacing_kbps} * (2 * uint64_t{s.min_rtt_ms} + 100 + s.queue_delay_ms) / 4, 512 * 1024, 4 * 1024 * 1024);
    return a.pending_queue.byte_total() < unsent && buffered + kFileMessage <= limit;
  }

  bool paced_;
  size_t transfer_;
  const std::vector<uint8_t> file_message_ = std::vector<uint8_t>(kFileMessage, 0x5A);
  size_t written_ = 0, got_ = 0;
  OptInstant start_, finished_, next_probe_;
  std::vector<Instant> probes_sent_;
  size_t echoes_ = 0;
};

// A usrsctp pair through the same kind of path: the client sends.
class UsrsctpFlow {
  UsrsctpPeer server_, client_;

 public:
  UsrsctpFlow(const Path& path, uint64_t seed, Instant now)
      : server_(true, now), client_(false, now), sim(client_, server_, plan_through(path, seed)), transfer_(path.transfer) {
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
    if (!start_) start_ = sim.now;
    while (written_ < limit && client_.all_sent()) {
      for (int i = 0; i < 4 && written_ < limit; ++i, written_ += kFileMessage)
        client_.send(UsrsctpMessage{kFile, 53, false, message_});
    }
  }
  bool read() {
    for (const auto& m : server_.take_received()) got_ += m.bytes.size();
    if (got_ >= transfer_ && !finished_) finished_ = sim.now;
    return false;
  }
  size_t got() const { return got_; }
  OptInstant finished() const { return finished_; }
  OptInstant started() const { return start_; }
  const WayCounts& data_way() const { return sim.wire.counts(End::A); }

  Simulation sim;

 private:
  size_t transfer_;
  const std::vector<uint8_t> message_ = std::vector<uint8_t>(kFileMessage, 0x5A);
  size_t written_ = 0, got_ = 0;
  OptInstant start_, finished_;
};

// Runs the flows' turns on one clock until `until` or until `done` holds.
template <class... Flows>
void run_turns(Instant until, size_t limit, const std::function<bool()>& done, Flows&... flows) {
  Simulation* sims[] = {&flows.sim...};
  while (sims[0]->now < until && !(done && done())) {
    (flows.write_turn(limit), ...);
    run_together(sims, std::min(sims[0]->now + kTurn, until), [&] {
      (flows.read(), ...);
      return false;
    });
  }
}

const Instant kStart = Instant::from_nanos(1'000'000'000);

// Runs one transfer of `path` from the start to its end (or `limit`) and
// sets its counters.
template <class Flow>
void run_transfer(benchmark::State& state, const Path& path, Flow& flow, Duration limit) {
  flow.start(kStart);
  run_turns(flow.sim.now + limit, path.transfer, [&] { return flow.finished().has_value(); }, flow);
  const auto finished = flow.finished();
  if (!finished || !flow.started()) {
    state.SkipWithError("the transfer did not finish");
    return;
  }
  const double mbit = static_cast<double>(path.transfer) * 8 / seconds_of(*finished - *flow.started()) / 1e6;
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
                              kLinkBitsPerSecond, static_cast<uint64_t>(state.range(3)) * 1024);
  for (auto _ : state) {
    OurFlow flow(path, 7, state.range(2) != 0);
    run_transfer(state, path, flow, seconds(60));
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
    run_transfer(state, path, flow, seconds(120));
  }
}

// A fast path: 0.2 ms round trip, 2.4 Gbit/s, a 256 KiB queue, as a
// loopback path to a receiver that keeps up; 10 MiB. arg: paced.
void BM_FastPath(benchmark::State& state) {
  Path path = make_path(std::chrono::microseconds(200), 0, 2.4e9, 256 * 1024);
  path.transfer = 10 * 1024 * 1024;
  for (auto _ : state) {
    OurFlow flow(path, 7, state.range(0) != 0);
    run_transfer(state, path, flow, seconds(60));
  }
}

constexpr Duration kSecondAfter = seconds(2);
constexpr Duration kSettle = seconds(4);
constexpr Duration kShared = seconds(20);

// Ours kept full, then a `Second` made with `extra` beside it through the
// same queue; each one's share of the link over the measured part.
template <class Second, class... Extra>
void run_shared(benchmark::State& state, Extra... extra) {
  constexpr size_t kEndless = SIZE_MAX;
  const Path path = make_path(milliseconds(state.range(0)), 0);
  for (auto _ : state) {
    OurFlow first(path, 7, true);
    Second second(path, 8, extra...);
    first.start(kStart);
    run_turns(kStart + kSecondAfter, kEndless, {}, first);
    second.start(first.sim.now);
    run_turns(first.sim.now + kSettle, kEndless, {}, first, second);
    const size_t first_before = first.got(), second_before = second.got();
    const Instant from = first.sim.now;
    run_turns(from + kShared, kEndless, {}, first, second);
    const double link = kLinkBitsPerSecond / 8 * seconds_of(first.sim.now - from);
    state.counters["first_%"] = static_cast<double>(first.got() - first_before) / link * 100;
    state.counters["second_%"] = static_cast<double>(second.got() - second_before) / link * 100;
    const auto drops = [](const WayCounts& w) {
      return static_cast<double>(w.queue_drops) / static_cast<double>(w.sent) * 100;
    };
    state.counters["first_queue_drop_%"] = drops(first.data_way());
    state.counters["second_queue_drop_%"] = drops(second.data_way());
  }
}

// args: round trip in ms; ours, then ours again.
void BM_SharedOurs(benchmark::State& state) { run_shared<OurFlow>(state, true); }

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
BENCHMARK(BM_SharedOurs)->ArgName("rtt_ms")->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedUsrsctp)->ArgName("rtt_ms")->Arg(20)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
