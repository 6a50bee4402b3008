/*
 * Computes HMAC-SHA1 through OpenSSL's EVP_MAC interface, so that tests can sign and verify
 * messages with a real algorithm.
 */
#include "tests/engine/session/ice/test_hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace telvo::rtc::testing {

std::array<uint8_t, 20> OpenSslTestHmac::hmac_sha1(std::span<const uint8_t> key,
                                                   std::span<const std::span<const uint8_t>> parts) const {
  std::array<uint8_t, 20> out{};
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);  // fetched once: a lookup per call is slow
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  char digest[] = "SHA1";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, key.data(), key.size(), params);
  // Feeding the parts in order gives the same result as hashing them joined together, so the
  // caller need not build one contiguous buffer.
  for (auto part : parts) EVP_MAC_update(ctx, part.data(), part.size());
  size_t length = 0;
  EVP_MAC_final(ctx, out.data(), &length, out.size());
  EVP_MAC_CTX_free(ctx);
  return out;
}

}  // namespace telvo::rtc::testing
