// Per-packet cost of the crypto providers. AES-128-GCM seal of a 1200-byte
// datagram is set beside a bare OpenSSL loop of the same work (what
// `openssl speed -evp aes-128-gcm -aead -bytes 1200` measures), so the
// ratio shows what the provider layer costs on this machine.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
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

// Ways of giving a keyed AES-128-GCM context the nonce of each DTLS record,
// seal and open of one 1200-byte record each. InitIv: the IV through
// EVP_CipherInit_ex2, AAD and data by updates, the tag by ctrl. The TLS
// ones use OpenSSL's one-call record mode (in place: explicit nonce,
// payload, tag), the whole nonce set as the "fixed" part per record,
// through one EVP_CIPHER_CTX_set_params, through two ctrl calls, or as
// parameters of an EVP_CipherInit_ex2 that sets the direction too.
enum class NonceWay { InitIv, TlsParams, TlsCtrl, TlsInit };

struct GcmRecordBench {
  static constexpr size_t kExplicit = 8, kTag = 16;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
  EVP_CIPHER_CTX* seal = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* open = EVP_CIPHER_CTX_new();
  std::array<uint8_t, 12> nonce{};
  std::array<uint8_t, 13> aad{};
  std::vector<uint8_t> plain = std::vector<uint8_t>(kDatagram, 0x22);
  std::vector<uint8_t> record = std::vector<uint8_t>(kExplicit + kDatagram + kTag);

  GcmRecordBench() {
    const std::array<uint8_t, 16> key{0x11};
    EVP_EncryptInit_ex2(seal, cipher, key.data(), nullptr, nullptr);
    EVP_DecryptInit_ex2(open, cipher, key.data(), nullptr, nullptr);
  }
  ~GcmRecordBench() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
    EVP_CIPHER_free(cipher);
  }
  void set_length(size_t n) {
    aad[11] = static_cast<uint8_t>(n >> 8);
    aad[12] = static_cast<uint8_t>(n);
  }
  bool tls_params(EVP_CIPHER_CTX* ctx, size_t length) {
    set_length(length);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nonce.data(), SIZE_MAX),
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, aad.data(), aad.size()),
        OSSL_PARAM_construct_end()};
    return EVP_CIPHER_CTX_set_params(ctx, params) == 1;
  }
  bool tls_init(EVP_CIPHER_CTX* ctx, size_t length, int enc) {
    set_length(length);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nonce.data(), SIZE_MAX),
        OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, aad.data(), aad.size()),
        OSSL_PARAM_construct_end()};
    return EVP_CipherInit_ex2(ctx, nullptr, nullptr, nullptr, enc, params) == 1;
  }
  bool tls_ctrl(EVP_CIPHER_CTX* ctx, size_t length) {
    set_length(length);
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IV_FIXED, -1, nonce.data()) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_TLS1_AAD, 13, aad.data()) > 0;
  }
  bool tls_cipher(EVP_CIPHER_CTX* ctx) {
    return EVP_Cipher(ctx, record.data(), record.data(), static_cast<unsigned>(record.size())) > 0;
  }
  bool round(NonceWay way) {
    ++nonce[11];
    int n = 0, ignored = 0;
    uint8_t* payload = record.data() + kExplicit;
    switch (way) {
      case NonceWay::InitIv:
        set_length(kDatagram);
        return EVP_EncryptInit_ex2(seal, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
               EVP_EncryptUpdate(seal, nullptr, &ignored, aad.data(), 13) == 1 &&
               EVP_EncryptUpdate(seal, payload, &n, plain.data(), kDatagram) == 1 &&
               EVP_EncryptFinal_ex(seal, payload + n, &ignored) == 1 &&
               EVP_CIPHER_CTX_ctrl(seal, EVP_CTRL_AEAD_GET_TAG, kTag, payload + kDatagram) == 1 &&
               EVP_DecryptInit_ex2(open, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
               EVP_DecryptUpdate(open, nullptr, &ignored, aad.data(), 13) == 1 &&
               EVP_DecryptUpdate(open, payload, &n, payload, kDatagram) == 1 &&
               EVP_CIPHER_CTX_ctrl(open, EVP_CTRL_AEAD_SET_TAG, kTag, payload + kDatagram) == 1 &&
               EVP_DecryptFinal_ex(open, payload + n, &ignored) == 1;
      case NonceWay::TlsParams:
        std::copy(plain.begin(), plain.end(), payload);
        return tls_params(seal, kExplicit + kDatagram) && tls_cipher(seal) &&
               tls_params(open, record.size()) && tls_cipher(open);
      case NonceWay::TlsCtrl:
        std::copy(plain.begin(), plain.end(), payload);
        return tls_ctrl(seal, kExplicit + kDatagram) && tls_cipher(seal) && tls_ctrl(open, record.size()) &&
               tls_cipher(open);
      case NonceWay::TlsInit:
        std::copy(plain.begin(), plain.end(), payload);
        return tls_init(seal, kExplicit + kDatagram, 1) && tls_cipher(seal) && tls_init(open, record.size(), 0) &&
               tls_cipher(open);
    }
    return false;
  }
};

void BM_GcmRecordSealOpen1200(benchmark::State& state) {
  GcmRecordBench bench;
  const auto way = static_cast<NonceWay>(state.range(0));
  if (!bench.round(way)) {
    state.SkipWithError("a record did not seal and open");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(bench.round(way));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatagram));
}
BENCHMARK(BM_GcmRecordSealOpen1200)
    ->ArgName("way")
    ->Arg(static_cast<int>(NonceWay::InitIv))
    ->Arg(static_cast<int>(NonceWay::TlsParams))
    ->Arg(static_cast<int>(NonceWay::TlsCtrl))
    ->Arg(static_cast<int>(NonceWay::TlsInit));

}  // namespace
