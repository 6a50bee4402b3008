// Payload throughput of one ordered reliable stream between two of our
// associations in memory (no loss, no wire delay, simulated clock): payload
// bytes per second of wall time, everything from the write to the read.
#include <benchmark/benchmark.h>

#include "tests/engine/sctp/harness.h"

namespace {

using namespace telvo;
using namespace telvo::sctp;
using namespace telvo::sctp::testing;
using std::chrono::seconds;

constexpr size_t kTotal = 16 * 1024 * 1024;  // bytes per iteration

WirePlan instant_wire() {
  WirePlan plan;
  plan.min_delay = plan.max_delay = Duration(0);
  return plan;
}

TransportConfigPtr config(uint16_t port) {
  auto c = std::make_shared<TransportConfig>(*TransportConfig::make(0));
  c->max_outbound_message_size = 1024 * 1024;
  c->local_port = c->remote_port = port;
  return c;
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
  (void)tx.open_local_stream(1);
  size_t received = 0;
  for (auto _ : state) {
    size_t written = 0, got = 0;
    while (got < kTotal) {
      while (written < kTotal && tx.pending_queue.byte_total() < 4 * size) {
        (void)tx.stream_write(1, message, PayloadProtocolIdentifier::Binary);
        written += size;
      }
      sim.run_for(std::chrono::milliseconds(1), [&] {
        while (auto m = rx.read_message(1)) got += m->length();
        return false;
      });
    }
    received += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(received));
}

BENCHMARK(BM_Ours)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
