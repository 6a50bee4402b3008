// Payload throughput of one ordered reliable stream in memory (no loss, no
// wire delay, simulated clock, TELVO_SCTP_RATE=off): payload bytes per second
// of wall time, everything from the write to the message read out. BM_Ours
// runs two of our associations; BM_Usrsctp, in the same run, the same
// transfer between two usrsctp sockets in callback mode over the same wire;
// the last lines print our figure over usrsctp's for each message size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "tests/engine/sctp/harness.h"
#include "tests/engine/sctp/usrsctp_peer.h"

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

void record(benchmark::State& state, bool ours, size_t received, double seconds_taken) {
  state.SetBytesProcessed(static_cast<int64_t>(received));
  if (seconds_taken > 0) rates()[{ours, static_cast<size_t>(state.range(0))}] = static_cast<double>(received) / seconds_taken;
}

void BM_Ours(benchmark::State& state) {
  setenv("TELVO_SCTP_RATE", "off", 1);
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
  (void)tx.open_local_stream(kStream);
  // Each message is read out into one buffer, as usrsctp hands its
  // messages over in a buffer of their own.
  std::vector<uint8_t> buffer(size);
  size_t received = 0;
  const auto start = std::chrono::steady_clock::now();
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
    }
    received += got;
  }
  record(state, true, received, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
  const auto start = std::chrono::steady_clock::now();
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
  record(state, false, received, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

BENCHMARK(BM_Ours)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Usrsctp)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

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
