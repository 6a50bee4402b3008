// Per-packet cost of the crypto providers. AES-128-GCM seal of a 1200-byte
// datagram is set beside a bare OpenSSL loop of the same work (what
// `openssl speed -evp aes-128-gcm -aead -bytes 1200` measures), so the
// ratio shows what the provider layer costs on this machine.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "platform/dtls/digests.h"
#include "platform/dtls/srtp_ciphers.h"

namespace {

constexpr size_t kDatagram = 1200;

void BM_ProviderGcm128Seal1200(benchmark::State& state) {
  telvo::dtls::AwsLcSrtpProvider provider;
  std::vector<uint8_t> key(16, 0x11), plain(kDatagram, 0x22), aad(12, 0x33), out(kDatagram + 16);
  std::array<uint8_t, 12> iv{};
  auto cipher = provider.aead_aes_128_gcm(key, true);
  for (auto _ : state) {
    ++iv[11];
    auto result = cipher->encrypt(iv, aad, plain, out);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_ProviderGcm128Seal1200);

// The counterpart: OpenSSL's EVP interface driven directly, one keyed context,
// IV + AAD + data + tag per message.
void BM_OpenSslEvpGcm128Seal1200(benchmark::State& state) {
  std::vector<uint8_t> key(16, 0x11), plain(kDatagram, 0x22), aad(12, 0x33), out(kDatagram + 16);
  std::array<uint8_t, 12> iv{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr);
  for (auto _ : state) {
    ++iv[11];
    int n = 0;
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data());
    EVP_EncryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + kDatagram);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_OpenSslEvpGcm128Seal1200);

// HMAC-SHA1 of a STUN Binding request's size, in two parts as STUN hands it.
void BM_ProviderHmacSha1Stun(benchmark::State& state) {
  telvo::dtls::AwsLcSha1HmacProvider hmac;
  std::vector<uint8_t> key(22, 0x44), header(20, 0x55), body(60, 0x66);
  std::span<const uint8_t> parts[] = {header, body};
  for (auto _ : state) benchmark::DoNotOptimize(hmac.hmac_sha1(key, parts));
}
BENCHMARK(BM_ProviderHmacSha1Stun);

}  // namespace
