#include "platform/dtls/digests.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <memory>

#include "engine/common/fatal.h"

namespace telvo::dtls {

namespace {

// Algorithms are fetched once per process: an implicit fetch on every call
// costs more than hashing a STUN message.
const EVP_MD* fetched_md(const char* name) {
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  fatal_unless(md != nullptr, "digest algorithm available");
  return md;
}

template <size_t N>
std::array<uint8_t, N> digest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out{};
  unsigned int length = 0;
  fatal_unless(EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) == 1 && length == N,
               "digest computed");
  return out;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// One HMAC context per thread, re-keyed on every call: the key changes from
// call to call (one ICE password per peer), but allocating the context and
// looking up the algorithm does not need to.
EVP_MAC_CTX* new_hmac_sha1_context() {
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  fatal_unless(mac != nullptr, "Unable to create HmacContext");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest_name[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                         OSSL_PARAM_construct_end()};
  fatal_unless(ctx != nullptr && EVP_MAC_CTX_set_params(ctx, params) == 1, "Unable to create HmacContext");
  return ctx;
}

EVP_MAC_CTX* thread_hmac_context() {
  thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(new_hmac_sha1_context());
  return ctx.get();
}

}  // namespace

std::array<uint8_t, 20> AwsLcSha1Provider::sha1(std::span<const uint8_t> data) const {
  static const EVP_MD* const md = fetched_md("SHA1");
  return digest<20>(md, data);
}

std::array<uint8_t, 32> AwsLcSha256Provider::sha256(std::span<const uint8_t> data) const {
  static const EVP_MD* const md = fetched_md("SHA2-256");
  return digest<32>(md, data);
}

std::array<uint8_t, 20> AwsLcSha1HmacProvider::hmac_sha1(std::span<const uint8_t> key,
                                                         std::span<const std::span<const uint8_t>> parts) const {
  EVP_MAC_CTX* ctx = thread_hmac_context();
  // An empty key is legal for HMAC; hand OpenSSL a valid pointer for it.
  static const uint8_t no_key = 0;
  fatal_unless(EVP_MAC_init(ctx, key.empty() ? &no_key : key.data(), key.size(), nullptr) == 1,
               "Unable to create HmacContext");
  for (auto part : parts) fatal_unless(EVP_MAC_update(ctx, part.data(), part.size()) == 1, "HMAC_Update failed");
  std::array<uint8_t, 20> out{};
  size_t length = 0;
  fatal_unless(EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1 && length == out.size(), "HMAC_Final failed");
  return out;
}

}  // namespace telvo::dtls
