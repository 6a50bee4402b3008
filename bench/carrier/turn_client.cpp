// ChannelData wrap and unwrap of 1100-byte datagrams in the TURN client, and
// relayed throughput through a real coturn on loopback next to plain UDP
// loopback in the same run (the ratio is the relay's cost).
#include "carrier/turn/turn_client.h"

#include <benchmark/benchmark.h>

#include <vector>

#include "tests/carrier/coturn_server.h"

namespace {

using namespace telvo;
using namespace telvo::carrier;
using std::chrono::milliseconds;

constexpr size_t kDatagram = 1100;
constexpr int kWindow = 32;

const SocketAddr kServer = *SocketAddr::parse("192.0.2.10:3478");
const SocketAddr kPeer = *SocketAddr::parse("198.51.100.7:6000");

std::vector<uint8_t> answer_to(std::span<const uint8_t> request, uint16_t type, const SocketAddr* relayed) {
  TransactionId id;
  std::copy_n(request.begin() + 8, 12, id.begin());
  TurnMessage m(type, id);
  if (relayed) m.add_xor_address(stun_attr::kXorRelayedAddress, *relayed);
  return std::move(m).finish();
}

// A client with an allocation and a channel bound to kPeer, made from
// hand-written answers (no realm, so no integrity is asked for).
TurnClient bound_client() {
  const Instant now = Instant::from_nanos(1);
  TurnClient c(kServer, TurnCredentials{"u", "p"}, now);
  const SocketAddr relayed = *SocketAddr::parse("192.0.2.10:50000");
  c.handle_message(answer_to(*c.pop_transmit(), 0x0103, &relayed), now);
  std::vector<uint8_t> wire;
  const uint8_t one[1] = {0};
  c.relay_send(kPeer, one, now, wire);
  c.handle_message(answer_to(*c.pop_transmit(), 0x0109, nullptr), now);
  return c;
}

void BM_ChannelDataWrap(benchmark::State& state) {
  auto c = bound_client();
  const std::vector<uint8_t> datagram(kDatagram, 0xAB);
  std::vector<uint8_t> wire;
  const Instant now = Instant::from_nanos(2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.relay_send(kPeer, datagram, now, wire));
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_ChannelDataWrap);

void BM_ChannelDataUnwrap(benchmark::State& state) {
  auto c = bound_client();
  std::vector<uint8_t> wire;
  write_channel_data(0x4000, std::vector<uint8_t>(kDatagram, 0xCD), wire);
  const Instant now = Instant::from_nanos(2);
  for (auto _ : state) {
    const auto got = c.handle_message(wire, now);
    benchmark::DoNotOptimize(got.payload.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_ChannelDataUnwrap);

// Sends a window of datagrams and waits for the receiver to get them;
// returns the bytes that arrived.
template <class Send>
int64_t window(Send send, const testing::UdpSocket& receiver) {
  const std::vector<uint8_t> datagram(kDatagram, 0x5A);
  for (int i = 0; i < kWindow; ++i) send(datagram);
  int64_t got = 0;
  for (int i = 0; i < kWindow; ++i) {
    const auto in = receiver.receive(milliseconds(200));
    if (!in) break;
    got += static_cast<int64_t>(in->size());
  }
  return got;
}

// Each iteration relays one window through coturn (timed) and, untimed, sends
// one window directly between the same kind of sockets; the counter
// "of_direct" is the relay's rate as a share of plain loopback.
void BM_RelayThroughCoturn(benchmark::State& state) {
  testing::CoturnServer server;
  testing::TurnDriver driver(server);
  testing::UdpSocket peer, direct_sender;
  if (!server.running() || !driver.run_until([&] { return !driver.client().is_pending(); }) ||
      !driver.relay(peer.local(), std::vector<uint8_t>(kDatagram, 0)) || !peer.receive(milliseconds(1000))) {
    state.SkipWithError("coturn did not come up");
    return;
  }
  std::vector<uint8_t> wire;
  int64_t relayed_bytes = 0, direct_bytes = 0;
  Duration direct_time{0};
  const Instant start = monotonic_now();
  for (auto _ : state) {
    relayed_bytes += window(
        [&](std::span<const uint8_t> d) {
          driver.client().relay_send(peer.local(), d, driver.now(), wire);
          driver.socket().send_to(server.address(), wire);
        },
        peer);
    state.PauseTiming();
    const Instant direct_start = monotonic_now();
    direct_bytes += window([&](std::span<const uint8_t> d) { direct_sender.send_to(peer.local(), d); }, peer);
    direct_time += monotonic_now() - direct_start;
    state.ResumeTiming();
  }
  const Duration relay_time = (monotonic_now() - start) - direct_time;
  state.SetBytesProcessed(relayed_bytes);
  if (direct_bytes > 0 && relay_time.count() > 0) {
    const double relay_rate = static_cast<double>(relayed_bytes) / static_cast<double>(relay_time.count());
    const double direct_rate = static_cast<double>(direct_bytes) / static_cast<double>(direct_time.count());
    state.counters["of_direct"] = relay_rate / direct_rate;
  }
}
BENCHMARK(BM_RelayThroughCoturn)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
