// Goodput of one reliable ordered data channel between two engine sessions
// in memory, 64 KiB messages, no loss: every byte goes through the channel
// write, SCTP, DTLS 1.2 with AES-128-GCM, datagram classification, DTLS
// decryption, SCTP intake and reassembly, and the ChannelData event, with
// the SACKs coming back the same way. One thread runs both sides, so each
// payload byte is encrypted and decrypted on it; the clock is simulated, so
// the figure is goodput per CPU second (the machine is shared). For scale the same thread's AES-128-GCM
// seal+open of 1100-byte records is measured beside it, keyed per record,
// keyed once, and in the record mode the record protection uses.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/dtls/aes_gcm.h"
#include "tests/engine/session/rtc/rtc_pair.h"

namespace {

namespace t = telvo::rtc::testing;
using telvo::rtc::ChannelData;
using telvo::rtc::ChannelId;

constexpr size_t kTotal = 64 * 1024 * 1024;  // payload bytes per iteration

void BM_ReliableChannelGoodput(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  auto config_a = t::seeded_config(1);
  auto config_b = t::seeded_config(2);
  t::RtcPair pair(std::move(config_a), std::move(config_b));
  (void)pair.negotiate();
  pair.run([&] {
    return pair.a().rtc->channel(ChannelId{0}).has_value() && pair.b().rtc->channel(ChannelId{0}).has_value();
  });
  if (!pair.a().rtc->channel(ChannelId{0})) {
    state.SkipWithError("channel not open");
    return;
  }
  const std::vector<uint8_t> message(size, 0x5A);
  uint64_t delivered = 0;
  for (auto _ : state) {
    size_t written = 0;
    size_t received = 0;
    while (received < kTotal) {
      while (written < kTotal) {
        auto channel = pair.a().rtc->channel(ChannelId{0});
        auto w = channel ? channel->write(message) : std::expected<bool, telvo::rtc::RtcError>(false);
        if (!w || !*w) break;
        written += size;
      }
      const bool ok = pair.run(
          [&] {
            for (auto& e : pair.b().events)
              if (auto* d = std::get_if<ChannelData>(&e.value)) received += d->data.size();
            pair.b().events.clear();
            pair.a().events.clear();
            return true;
          },
          1);
      if (!ok) {
        state.SkipWithError("a drain did not reach its Timeout");
        return;
      }
      // Nothing in flight: let the peer's delayed acknowledgement and the
      // pacer's refill come due.
      pair.run([] { return false; }, 1);
    }
    delivered += received;
  }
  state.SetBytesProcessed(static_cast<int64_t>(delivered));
}
BENCHMARK(BM_ReliableChannelGoodput)->Arg(65536)->Unit(benchmark::kMillisecond);

// The yardstick: AES-128-GCM seal and open of 1100-byte records on this
// thread, the least any goodput through DTLS has to spend per byte.
void BM_AesGcmSealOpen(benchmark::State& state) {
  unsigned char key[16] = {1}, iv[12] = {2}, tag[16];
  std::vector<unsigned char> plain(1100, 7), sealed(1100), opened(1100);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  int n = 0;
  for (auto _ : state) {
    EVP_EncryptInit_ex(seal, EVP_aes_128_gcm(), nullptr, key, iv);
    EVP_EncryptUpdate(seal, sealed.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(seal, sealed.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex(open, EVP_aes_128_gcm(), nullptr, key, iv);
    EVP_DecryptUpdate(open, opened.data(), &n, sealed.data(), static_cast<int>(sealed.size()));
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(open, opened.data() + n, &n));
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1100);
}
BENCHMARK(BM_AesGcmSealOpen);

// The same with contexts keyed once and only the nonce set per record
// through the general EVP calls.
void BM_AesGcmSealOpenKeyedOnce(benchmark::State& state) {
  unsigned char key[16] = {1}, iv[12] = {2}, aad[13] = {3}, tag[16];
  std::vector<unsigned char> plain(1100, 7), sealed(1100), opened(1100);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex2(seal, EVP_aes_128_gcm(), key, nullptr, nullptr);
  EVP_DecryptInit_ex2(open, EVP_aes_128_gcm(), key, nullptr, nullptr);
  int n = 0;
  for (auto _ : state) {
    ++iv[11];
    EVP_EncryptInit_ex2(seal, nullptr, nullptr, iv, nullptr);
    EVP_EncryptUpdate(seal, nullptr, &n, aad, sizeof aad);
    EVP_EncryptUpdate(seal, sealed.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(seal, sealed.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_DecryptInit_ex2(open, nullptr, nullptr, iv, nullptr);
    EVP_DecryptUpdate(open, nullptr, &n, aad, sizeof aad);
    EVP_DecryptUpdate(open, opened.data(), &n, sealed.data(), static_cast<int>(sealed.size()));
    EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_GCM_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(open, opened.data() + n, &n));
  }
  EVP_CIPHER_CTX_free(seal);
  EVP_CIPHER_CTX_free(open);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1100);
}
BENCHMARK(BM_AesGcmSealOpenKeyedOnce);

// Records sealed and opened as the record protection does (OpenSSL's
// one-call record mode, consecutive nonces, in place): the figure goodput
// would reach if nothing but AES-GCM cost anything.
void BM_AesGcmRecordSealOpen(benchmark::State& state) {
  using telvo::dtls::AesGcm;
  const std::array<uint8_t, 16> key{1};
  AesGcm seal = AesGcm::aes_128(key, "key");
  AesGcm open = AesGcm::aes_128(key, "key");
  std::array<uint8_t, AesGcm::kNonceLength> nonce{2};
  std::array<uint8_t, AesGcm::kRecordAadLength> aad{3};
  aad[11] = 1100 >> 8;
  aad[12] = 1100 & 0xff;
  std::vector<uint8_t> body(AesGcm::kExplicitNonceLength + 1100 + AesGcm::kTagLength, 7);
  for (auto _ : state) {
    ++nonce[11];
    std::copy_n(nonce.end() - AesGcm::kExplicitNonceLength, AesGcm::kExplicitNonceLength, body.begin());
    bool ok = seal.seal_record(nonce, aad, body) && open.open_record(nonce, aad, body);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1100);
}
BENCHMARK(BM_AesGcmRecordSealOpen);

}  // namespace
