#include "platform/dtls/aes_gcm.h"

#include <algorithm>
#include <array>

#include "engine/common/fatal.h"

namespace telvo::dtls {

AesGcm AesGcm::aes_128(std::span<const uint8_t> key, std::string_view fatal_text) {
  static const EVP_CIPHER* const gcm = fetched_cipher("AES-128-GCM");
  return AesGcm(keyed_context(gcm, key, fatal_text));
}

AesGcm AesGcm::aes_256(std::span<const uint8_t> key, std::string_view fatal_text) {
  static const EVP_CIPHER* const gcm = fetched_cipher("AES-256-GCM");
  return AesGcm(keyed_context(gcm, key, fatal_text));
}

bool AesGcm::seal(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> input, std::span<uint8_t> output) {
  fatal_unless(output.size() >= input.size() + kTagLength, "output holds the ciphertext and its tag");
  EVP_CIPHER_CTX* ctx = ctx_.get();
  int written = 0;
  int ignored = 0;
  return fits_int(input.size()) && fits_int(aad.size()) &&
         EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &ignored, aad.data(), static_cast<int>(aad.size())) == 1 &&
         EVP_EncryptUpdate(ctx, output.data(), &written, input.data(), static_cast<int>(input.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, output.data() + written, &ignored) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagLength, output.data() + input.size()) == 1;
}

std::optional<size_t> AesGcm::open(std::span<const uint8_t, kNonceLength> nonce,
                                   std::span<const std::span<const uint8_t>> aad, std::span<const uint8_t> input,
                                   std::span<uint8_t> output) {
  if (input.size() < kTagLength) return std::nullopt;
  size_t plain = input.size() - kTagLength;
  fatal_unless(output.size() >= plain, "output holds the plaintext");
  EVP_CIPHER_CTX* ctx = ctx_.get();
  // The tag is copied out first so that an in-place open may overwrite it.
  std::array<uint8_t, kTagLength> tag{};
  std::copy(input.end() - kTagLength, input.end(), tag.begin());
  int written = 0;
  int ignored = 0;
  bool ok = fits_int(plain) && EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
  // GCM takes the associated data in several updates: no joined copy is needed.
  for (auto part : aad) {
    ok = ok && fits_int(part.size()) &&
         EVP_DecryptUpdate(ctx, nullptr, &ignored, part.data(), static_cast<int>(part.size())) == 1;
  }
  ok = ok && EVP_DecryptUpdate(ctx, output.data(), &written, input.data(), static_cast<int>(plain)) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLength, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx, output.data() + written, &ignored) == 1;
  if (!ok) {
    std::fill_n(output.begin(), plain, uint8_t{0});
    return std::nullopt;
  }
  return plain;
}

}  // namespace telvo::dtls
