// Cost of DTLS in memory: one full DTLS 1.2 handshake between two instances
// (certificates made beforehand, contexts and instances made per handshake),
// and application data through both instances in 1100-byte records, to set
// beside the bare AES-128-GCM figure of bench_crypto_providers.
#include <benchmark/benchmark.h>

#include "tests/platform/dtls/dtls_pair.h"

namespace {

using telvo::DtlsOutput;
using telvo::DtlsVersionChoice;
using telvo::Instant;
using telvo::dtls::AwsLcDtlsProvider;
using telvo::dtls::test::Side;

Side side_with(const AwsLcDtlsProvider& provider, const telvo::DtlsIdentity& identity) {
  Side side;
  side.identity = identity;
  side.dtls = std::move(*provider.new_dtls(identity, Instant::from_nanos(1), DtlsVersionChoice::Dtls12, std::nullopt));
  return side;
}

void BM_DtlsHandshakeInMemory(benchmark::State& state) {
  AwsLcDtlsProvider provider;
  auto a = *provider.generate_certificate();
  auto b = *provider.generate_certificate();
  for (auto _ : state) {
    Side client = side_with(provider, a);
    Side server = side_with(provider, b);
    client.dtls->set_active(true);
    auto failure = telvo::dtls::test::pump(client, server);
    if (failure || !client.has<DtlsOutput::Connected>()) state.SkipWithError("handshake failed");
  }
}
BENCHMARK(BM_DtlsHandshakeInMemory)->Unit(benchmark::kMillisecond);

// The share of the handshake figure spent making the instance itself.
void BM_DtlsNewInstance(benchmark::State& state) {
  AwsLcDtlsProvider provider;
  auto identity = *provider.generate_certificate();
  for (auto _ : state) benchmark::DoNotOptimize(side_with(provider, identity));
}
BENCHMARK(BM_DtlsNewInstance)->Unit(benchmark::kMicrosecond);

void BM_DtlsRecords1100(benchmark::State& state) {
  AwsLcDtlsProvider provider;
  auto [client, server] = telvo::dtls::test::connected_pair(provider, provider);
  std::vector<uint8_t> record(1100, 0x42), datagram(2048);
  for (auto _ : state) {
    (void)client.dtls->send_application_data(record);
    auto sent = client.dtls->poll_output(datagram);
    auto length = std::get<DtlsOutput::Packet>(sent.value).length;
    (void)server.dtls->handle_packet(std::span(datagram).first(length));
    auto received = server.dtls->poll_output(datagram);
    benchmark::DoNotOptimize(received);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_DtlsRecords1100);

}  // namespace
