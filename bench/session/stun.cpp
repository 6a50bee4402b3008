// One ICE connectivity check as the agent handles it: write a Binding request
// with MESSAGE-INTEGRITY and FINGERPRINT, parse it, verify its integrity.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/session/ice/stun_message.h"
#include "tests/engine/session/ice/test_hmac.h"

namespace {

using telvo::rtc::StunMessage;

void BM_BindingRequestWriteParseVerify(benchmark::State& state) {
  telvo::rtc::testing::OpenSslTestHmac hmac;
  const std::string_view password = "VOkJxbRl1RmTxUk/WvJxBt";
  const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(password.data()), password.size());
  StunMessage m;
  m.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  m.username = "ZcuKhuGQhdWXPfXy:3hLbhRtAVjyIJzJ1";
  m.ice_controlling = 0x1122334455667788;
  m.priority = 1845501695;
  m.use_candidate = true;
  std::vector<uint8_t> out(1500);
  for (auto _ : state) {
    auto written = m.to_bytes(key, out, hmac);
    auto parsed = StunMessage::parse(std::span(out).first(*written));
    bool ok = parsed->check_integrity(key, hmac);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindingRequestWriteParseVerify);

// The two HMAC-SHA1 computations alone, to show what the codec adds.
void BM_TwoHmacSha1(benchmark::State& state) {
  telvo::rtc::testing::OpenSslTestHmac hmac;
  std::vector<uint8_t> key(22, 'k'), message(84, 'm');
  const std::span<const uint8_t> parts[] = {message};
  for (auto _ : state) {
    auto a = hmac.hmac_sha1(key, parts);
    auto b = hmac.hmac_sha1(key, parts);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_TwoHmacSha1);

}  // namespace
