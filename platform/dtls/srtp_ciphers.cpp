/*
 * Supplies SRTP payload ciphers and the AES block rounds for key derivation. A payload cipher is
 * keyed once when made and afterwards takes only a new IV per packet, whereas each block round
 * keys a context that it throws away. Failures split two ways: a cipher operation that fails on a
 * packet returns a CryptoError, usually with OpenSSL's queued reason, while a caller's broken size
 * rule or a failed block round goes to `fatal_unless`.
 */
#include "platform/dtls/srtp_ciphers.h"

#include <openssl/evp.h>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "platform/dtls/aes_gcm.h"
#include "platform/dtls/openssl_error.h"

namespace telvo::dtls {

namespace {

// AES_128_CM_HMAC_SHA1_80 payload cipher (RFC 3711 section 4.1.1).
class Aes128CmSha1_80Cipher final : public SrtpCtrCipher {
 public:
  explicit Aes128CmSha1_80Cipher(std::span<const uint8_t> key) {
    // Looked up once, on the first construction, and shared by every later cipher of this class.
    static const EVP_CIPHER* const ctr = fetched_cipher("AES-128-CTR");
    ctx_ = keyed_context(ctr, key, "valid key");
  }
  std::string debug_name() const override { return "Aes128CmSha1_80Cipher"; }

  // Each call resets the IV and counter in the one context, so calls on the same object must not
  // overlap.
  std::expected<void, CryptoError> encrypt(std::span<const uint8_t, 16> iv, std::span<const uint8_t> input,
                                           std::span<uint8_t> output) override {
    fatal_unless(output.size() >= input.size(), "output at least as long as the input");
    int written = 0;
    int tail = 0;
    // A null cipher and key keep the existing key schedule and replace only the IV. The size test
    // stands first because OpenSSL takes the length as an int, and the cast further on relies on
    // it.
    if (!fits_int(input.size()) || EVP_EncryptInit_ex2(ctx_.get(), nullptr, nullptr, iv.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx_.get(), output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx_.get(), output.data() + written, &tail) != 1) {
      return std::unexpected(CryptoError{CryptoError::Kind::Other,
                                         format("AES-CTR encrypt failed: {}", take_openssl_error())});
    }
    return {};
  }

 private:
  CipherCtx ctx_;
};

// AEAD_AES_128_GCM / AEAD_AES_256_GCM (RFC 7714) over one keyed AES-GCM
// context that seals and opens.
class AeadAesGcmCipher final : public SrtpAeadCipher {
 public:
  AeadAesGcmCipher(AesGcm gcm, std::string_view name) : gcm_(std::move(gcm)), name_(name) {}
  std::string debug_name() const override { return std::string(name_); }

  std::expected<void, CryptoError> encrypt(std::span<const uint8_t, 12> iv, std::span<const uint8_t> aad,
                                           std::span<const uint8_t> input, std::span<uint8_t> output) override {
    // An RTP header is at least 12 bytes by itself, so shorter associated data is a mistake of the
    // caller and not a property of the packet.
    fatal_unless(aad.size() >= 12, "Associated data length MUST be at least 12 octets");
    if (!gcm_.seal(iv, aad, input, output)) {
      return std::unexpected(CryptoError{CryptoError::Kind::Other,
                                         format("AES-GCM encrypt failed: {}", take_openssl_error())});
    }
    return {};
  }

  std::expected<size_t, CryptoError> decrypt(std::span<const uint8_t, 12> iv,
                                             std::span<const std::span<const uint8_t>> aad,
                                             std::span<const uint8_t> input, std::span<uint8_t> output) override {
    // A short input is refused as a failed open rather than stopping the
    // process: it is a received packet, whatever the caller checked.
    if (input.size() < AesGcm::kTagLength) {
      // Has its own text because OpenSSL has not been called yet and its queue holds no reason for
      // this. An input of exactly the tag's length passes on as an empty payload.
      return std::unexpected(CryptoError{CryptoError::Kind::Other, "AES-GCM decrypt failed: input shorter than the tag"});
    }
    auto opened = gcm_.open(iv, aad, input, output);
    if (!opened) {
      return std::unexpected(CryptoError{CryptoError::Kind::Other,
                                         format("AES-GCM decrypt failed: {}", take_openssl_error())});
    }
    return *opened;
  }

 private:
  AesGcm gcm_;
  // Not a copy: the name has to outlive the cipher, as the string literals passed below do.
  std::string_view name_;
};

void ecb_round(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::span<const uint8_t> input,
               std::span<uint8_t> output, std::string_view fatal_text) {
  // ECB works on whole blocks: 32 bytes are two independent blocks, 20 bytes are refused.
  fatal_unless(output.size() >= input.size() && input.size() % 16 == 0 && fits_int(input.size()), fatal_text);
  CipherCtx ctx = keyed_context(cipher, key, fatal_text);
  int written = 0;
  // With padding off and whole blocks given, the update writes everything and holds nothing back,
  // so no final call follows; the comparison of `written` confirms it.
  fatal_unless(EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                   EVP_EncryptUpdate(ctx.get(), output.data(), &written, input.data(),
                                     static_cast<int>(input.size())) == 1 &&
                   static_cast<size_t>(written) == input.size(),
               fatal_text);
}

}  // namespace

std::unique_ptr<SrtpCtrCipher> AwsLcSrtpProvider::aes_128_cm_sha1_80(std::span<const uint8_t> key, bool) const {
  return std::make_unique<Aes128CmSha1_80Cipher>(key);
}

std::unique_ptr<SrtpAeadCipher> AwsLcSrtpProvider::aead_aes_128_gcm(std::span<const uint8_t> key, bool) const {
  return std::make_unique<AeadAesGcmCipher>(AesGcm::aes_128(key, "valid AES-128-GCM key"), "AeadAes128GcmCipher");
}

std::unique_ptr<SrtpAeadCipher> AwsLcSrtpProvider::aead_aes_256_gcm(std::span<const uint8_t> key, bool) const {
  return std::make_unique<AeadAesGcmCipher>(AesGcm::aes_256(key, "valid AES-256-GCM key"), "AeadAes256GcmCipher");
}

void AwsLcSrtpProvider::srtp_aes_128_ecb_round(std::span<const uint8_t, 16> key, std::span<const uint8_t> input,
                                               std::span<uint8_t> output) const {
  // Each key size has a static of its own. One inside the shared helper would keep whichever
  // cipher was asked for first and use it for both sizes.
  static const EVP_CIPHER* const ecb = fetched_cipher("AES-128-ECB");
  ecb_round(ecb, key, input, output, "AES-128-ECB encryption");
}

void AwsLcSrtpProvider::srtp_aes_256_ecb_round(std::span<const uint8_t, 32> key, std::span<const uint8_t> input,
                                               std::span<uint8_t> output) const {
  // The fixed extent of `key` settles its 32 bytes at compile time, matching this cipher.
  static const EVP_CIPHER* const ecb = fetched_cipher("AES-256-ECB");
  ecb_round(ecb, key, input, output, "AES-256-ECB encryption");
}

}  // namespace telvo::dtls
