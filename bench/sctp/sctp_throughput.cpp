// Payload throughput of one ordered reliable stream in memory (no loss, no
// wire delay, simulated clock, TELVO_SCTP_RATE=off): payload bytes per CPU
// second of the benchmark thread, everything from the write to the message
// read out. BM_Ours
// runs two of our associations; BM_Usrsctp, in the same run, the same
// transfer between two usrsctp sockets in callback mode over the same wire;
// the last lines print our figure over usrsctp's for each message size, both
// per CPU second of the benchmark thread.
// Then our pair over a simulated 20 ms round trip with random loss: for a
// reliable stream at 1, 5 and 10 % loss, with the pacer and without it,
// delivered MB/s of simulated time, the sender's T3-rtx expiries and fast
// retransmissions and the DATA the receiver got twice; and with the pacer at
// 1 % loss the delivery ratio of an unordered stream without retransmission.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <map>

#include "tests/engine/sctp/harness.h"
#include "tests/engine/sctp/usrsctp/usrsctp_peer.h"

namespace {

using namespace telvo;
using namespace telvo::sctp;
using namespace telvo::sctp::testing;
using std::chrono::seconds;

constexpr size_t kTotal = 16 * 1024 * 1024;  // bytes per iteration
constexpr uint16_t kStream = 1;

WirePlan instant_wire() {
  WirePlan plan;
  plan.min_delay = plan.max_delay = Duration(0);
  plan.keep_log = false;
  return plan;
}

TransportConfigPtr config(uint16_t port) {
  auto c = std::make_shared<TransportConfig>(*TransportConfig::make(0));
  c->max_outbound_message_size = 1024 * 1024;
  c->local_port = c->remote_port = port;
  return c;
}

// Bytes per second of each stack by message size, for the ratio.
std::map<std::pair<bool, size_t>, double>& rates() {
  static std::map<std::pair<bool, size_t>, double> r;
  return r;
}

// CPU seconds of this thread: on a shared machine wall time also counts the
// time the thread waited for a processor, which is no stack's doing.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void record(benchmark::State& state, bool ours, size_t received, double seconds_taken) {
  state.SetBytesProcessed(static_cast<int64_t>(received));
  if (seconds_taken > 0) rates()[{ours, static_cast<size_t>(state.range(0))}] = static_cast<double>(received) / seconds_taken;
}

void BM_Ours(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> message(size, 0x5A);
  SctpSide client(1, config(5000)), server(2, config(5000));
  SidePeer a(client), b(server);
  Simulation sim(a, b, instant_wire());
  client.connect(sim.now);
  sim.run_for(seconds(5), [&] {
    return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
  });
  auto& tx = *client.association;
  auto& rx = *server.association;
  // TELVO_SCTP_RATE=off for these two only: the switch is read once per
  // process, and the paced benchmarks below need the pacer.
  for (auto* side : {&tx, &rx}) {
    side->pacing_disabled = true;
    side->pacer.reset();
  }
  (void)tx.open_local_stream(kStream);
  // Each message is read out into one buffer, as usrsctp hands its
  // messages over in a buffer of their own.
  std::vector<uint8_t> buffer(size);
  size_t received = 0;
  const double start = thread_seconds();
  for (auto _ : state) {
    size_t written = 0, got = 0;
    while (got < kTotal) {
      while (written < kTotal && tx.pending_queue.byte_total() < 4 * size) {
        (void)tx.stream_write(kStream, message, PayloadProtocolIdentifier::Binary);
        written += size;
      }
      sim.run_for(std::chrono::milliseconds(1), [&] {
        while (auto m = rx.read_message(kStream)) {
          if (auto n = m->read(buffer)) got += *n;
        }
        return false;
      });
      // The sides keep every event for the tests' inspection; here the
      // list would only grow and be copied as it grows.
      client.events.clear();
      server.events.clear();
    }
    received += got;
  }
  record(state, true, received, thread_seconds() - start);
}

void BM_Usrsctp(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::vector<uint8_t> message(size, 0x5A);
  Instant now = Instant::from_nanos(1'000'000'000);
  UsrsctpPeer server(true, now), client(false, now);
  Simulation sim(client, server, instant_wire());
  client.connect(server.port());
  if (!sim.run_for(seconds(5), [&] { return client.up(); })) {
    state.SkipWithError("usrsctp peers did not connect");
    return;
  }
  size_t received = 0;
  const double start = thread_seconds();
  for (auto _ : state) {
    size_t written = 0, got = 0;
    while (got < kTotal) {
      // As for ours: at most four messages wait beyond what the stack took.
      while (written < kTotal && client.all_sent()) {
        for (int i = 0; i < 4 && written < kTotal; ++i, written += size) {
          client.send(UsrsctpMessage{kStream, 53, false, message});
        }
      }
      sim.run_for(std::chrono::milliseconds(1), [&] {
        for (const auto& m : server.take_received()) got += m.bytes.size();
        return false;
      });
    }
    received += got;
  }
  record(state, false, received, thread_seconds() - start);
}

BENCHMARK(BM_Ours)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Usrsctp)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

WirePlan lossy_wire(uint64_t seed, double drop = 0.01) {
  WirePlan plan;
  plan.seed = seed;
  plan.drop = drop;
  plan.min_delay = plan.max_delay = std::chrono::milliseconds(10);
  plan.keep_log = false;
  return plan;
}

constexpr auto kSimulated = seconds(20);

// A reliable ordered stream kept full for 20 simulated seconds; the first
// argument is the loss in percent, the second whether the pacer runs.
void BM_LossyReliable(benchmark::State& state) {
  double delivered = 0, runs = 0, t3 = 0, fast = 0, duplicates = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    SctpSide client(1, config(5000)), server(2, config(5000));
    SidePeer a(client), b(server);
    Simulation sim(a, b, lossy_wire(seed++, static_cast<double>(state.range(0)) / 100));
    client.connect(sim.now);
    sim.run_for(seconds(5), [&] {
      return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
    });
    auto& tx = *client.association;
    auto& rx = *server.association;
    if (state.range(1) == 0) {
      for (auto* side : {&tx, &rx}) {
        side->pacing_disabled = true;
        side->pacer.reset();
      }
    }
    (void)tx.open_local_stream(1);
    const std::vector<uint8_t> message(16 * 1024, 0x5A);
    size_t got = 0;
    const Instant end = sim.now + kSimulated;
    while (sim.now < end && tx.state == AssociationState::Established) {
      while (tx.pending_queue.byte_total() < 256 * 1024 && tx.stream_write(1, message, PayloadProtocolIdentifier::Binary)) {
      }
      sim.run_for(std::chrono::milliseconds(5), [&] {
        while (rx.streams.contains(1)) {
          auto m = rx.read_message(1);
          if (!m) break;
          got += m->length();
        }
        return false;
      });
    }
    if (tx.state != AssociationState::Established) state.SkipWithError("the association ended");
    delivered += static_cast<double>(got) / 1e6 / std::chrono::duration<double>(kSimulated).count();
    t3 += static_cast<double>(tx.t3_expiries);
    fast += static_cast<double>(tx.fast_retransmissions);
    duplicates += static_cast<double>(rx.duplicate_tsns_received);
    runs += 1;
    benchmark::DoNotOptimize(tx.pacer.has_value());
  }
  state.counters["delivered_MBps_simulated"] = delivered / runs;
  state.counters["t3_expiries"] = t3 / runs;
  state.counters["fast_retransmissions"] = fast / runs;
  state.counters["duplicates_at_receiver"] = duplicates / runs;
}

// A frame of 1200 bytes every 5 ms on an unordered stream without
// retransmission (the carrier's "mv" lane), for 20 simulated seconds.
void BM_PacedLossyNoRetransmit(benchmark::State& state) {
  double ratio = 0, runs = 0;
  uint64_t seed = 1;
  for (auto _ : state) {
    SctpSide client(1, config(5000)), server(2, config(5000));
    SidePeer a(client), b(server);
    Simulation sim(a, b, lossy_wire(seed++));
    client.connect(sim.now);
    sim.run_for(seconds(5), [&] {
      return client.state() == AssociationState::Established && server.state() == AssociationState::Established;
    });
    auto& tx = *client.association;
    auto& rx = *server.association;
    (void)tx.open_local_stream(2);
    (void)tx.stream_set_reliability(2, true, ReliabilityType::Rexmit, 0);
    const std::vector<uint8_t> frame(1200, 0x33);
    size_t written = 0, got = 0;
    auto read = [&] {
      while (rx.streams.contains(2) && rx.read_message(2)) ++got;
      return false;
    };
    const Instant end = sim.now + kSimulated;
    while (sim.now < end && tx.state == AssociationState::Established) {
      (void)tx.stream_write(2, frame, PayloadProtocolIdentifier::Binary);
      ++written;
      sim.run_for(std::chrono::milliseconds(5), read);
    }
    if (tx.state != AssociationState::Established) state.SkipWithError("the association ended");
    sim.run_for(seconds(2), read);
    ratio += static_cast<double>(got) / static_cast<double>(written);
    runs += 1;
  }
  state.counters["delivery_ratio"] = ratio / runs;
}

BENCHMARK(BM_LossyReliable)
    ->ArgNames({"loss_pct", "paced"})
    ->Args({1, 1})
    ->Args({5, 1})
    ->Args({10, 1})
    ->Args({1, 0})
    ->Args({5, 0})
    ->Args({10, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedLossyNoRetransmit)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const size_t size : {size_t{64 * 1024}, size_t{1024 * 1024}}) {
    const auto ours = rates().find({true, size});
    const auto theirs = rates().find({false, size});
    if (ours == rates().end() || theirs == rates().end()) continue;
    std::printf("%zu KiB messages: ours %.0f MB/s, usrsctp %.0f MB/s (10^6 bytes), ours/usrsctp %.2f\n", size / 1024, ours->second / 1e6,
                theirs->second / 1e6, ours->second / theirs->second);
  }
  return 0;
}
