/*
 * Derives the key for signing TURN messages, computes their integrity value and compares such
 * values, all through OpenSSL. A digest that fails or has an unexpected length ends in
 * fatal_unless, so callers get no error to handle.
 */
#include "carrier/turn/turn_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <vector>

#include "engine/common/fatal.h"

namespace telvo::carrier {

LongTermKey long_term_key(std::string_view username, std::span<const uint8_t> realm, std::string_view credential) {
  std::vector<uint8_t> input;
  // The 2 is for the two ':' separators. Reserving the full size prevents a reallocation, which
  // would leave a copy of the credential outside the buffer wiped below.
  input.reserve(username.size() + realm.size() + credential.size() + 2);
  input.insert(input.end(), username.begin(), username.end());
  input.push_back(':');
  input.insert(input.end(), realm.begin(), realm.end());
  input.push_back(':');
  input.insert(input.end(), credential.begin(), credential.end());
  LongTermKey key{};
  unsigned int length = 0;
  const bool ok = EVP_Digest(input.data(), input.size(), key.data(), &length, EVP_md5(), nullptr) == 1;
  // The input holds the credential in the clear.
  OPENSSL_cleanse(input.data(), input.size());
  fatal_unless(ok && length == key.size(), "MD5 is not available");
  return key;
}

IntegrityTag hmac_sha1(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  IntegrityTag tag{};
  unsigned int length = 0;
  const auto* out =
      HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), tag.data(), &length);
  fatal_unless(out != nullptr && length == tag.size(), "HMAC-SHA1 is not available");
  return tag;
}

bool equal_in_constant_time(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // CRYPTO_memcmp takes one length for both inputs, so the sizes must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace telvo::carrier
