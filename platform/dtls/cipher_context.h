#pragma once
// OpenSSL cipher contexts keyed once for their whole life: a packet then
// sets only its IV, costing no key schedule and no allocation.
#include <openssl/evp.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace telvo::dtls {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// The algorithm of that name, fetched anew; callers keep it in a static,
// since an implicit fetch per context would cost a lock and a table search.
const EVP_CIPHER* fetched_cipher(const char* name);

// A context of `cipher` keyed with `key`; a key of the wrong length stops
// the process with `fatal_text`. The key bytes are copied into OpenSSL's
// schedule, which EVP_CIPHER_CTX_free cleanses.
CipherCtx keyed_context(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::string_view fatal_text);

// Whether a length fits the int that OpenSSL's cipher calls take.
inline bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

}  // namespace telvo::dtls
