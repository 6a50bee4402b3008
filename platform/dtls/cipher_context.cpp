/*
 * Fetches ciphers and keys new contexts with them, stopping the process if either fails.
 */
#include "platform/dtls/cipher_context.h"

#include "engine/common/fatal.h"

namespace telvo::dtls {

const EVP_CIPHER* fetched_cipher(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  fatal_unless(cipher != nullptr, "cipher algorithm available");
  return cipher;
}

CipherCtx keyed_context(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::string_view fatal_text) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The length is checked before the init call, which takes a bare pointer and reads as many bytes
  // as the cipher's key needs.
  fatal_unless(ctx != nullptr && key.size() == static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) &&
                   EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nullptr, nullptr) == 1,
               fatal_text);
  return ctx;
}

}  // namespace telvo::dtls
