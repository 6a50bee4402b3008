#include "platform/dtls/srtp_ciphers.h"

#include <openssl/evp.h>

#include <climits>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "platform/dtls/openssl_error.h"

namespace telvo::dtls {

namespace {

constexpr size_t kGcmTagLength = 16;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Algorithms are fetched once per process; an implicit fetch per context
// would cost a lock and a table search for every SRTP session.
const EVP_CIPHER* fetched_cipher(const char* name) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  fatal_unless(cipher != nullptr, "cipher algorithm available");
  return cipher;
}

// A context keyed once; the caller sets only the IV per packet. Key bytes
// are copied into OpenSSL's schedule, which EVP_CIPHER_CTX_free cleanses.
CipherCtx keyed_context(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::string_view fatal_text) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  fatal_unless(ctx != nullptr && key.size() == static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)) &&
                   EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nullptr, nullptr) == 1,
               fatal_text);
  return ctx;
}

bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// AES_128_CM_HMAC_SHA1_80 payload cipher (RFC 3711 section 4.1.1).
class Aes128CmSha1_80Cipher final : public SrtpCtrCipher {
 public:
  explicit Aes128CmSha1_80Cipher(std::span<const uint8_t> key) {
    static const EVP_CIPHER* const ctr = fetched_cipher("AES-128-CTR");
    ctx_ = keyed_context(ctr, key, "valid key");
  }
  std::string debug_name() const override { return "Aes128CmSha1_80Cipher"; }

  std::expected<void, CryptoError> encrypt(std::span<const uint8_t, 16> iv, std::span<const uint8_t> input,
                                           std::span<uint8_t> output) override {
    fatal_unless(output.size() >= input.size(), "output at least as long as the input");
    int written = 0;
    int tail = 0;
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

// AEAD_AES_128_GCM / AEAD_AES_256_GCM (RFC 7714): one context seals and
// opens, switching direction per call without touching the key schedule.
class AeadAesGcmCipher final : public SrtpAeadCipher {
 public:
  AeadAesGcmCipher(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::string_view name,
                   std::string_view key_fatal_text)
      : ctx_(keyed_context(cipher, key, key_fatal_text)), name_(name) {}
  std::string debug_name() const override { return std::string(name_); }

  std::expected<void, CryptoError> encrypt(std::span<const uint8_t, 12> iv, std::span<const uint8_t> aad,
                                           std::span<const uint8_t> input, std::span<uint8_t> output) override {
    fatal_unless(aad.size() >= 12, "Associated data length MUST be at least 12 octets");
    fatal_unless(output.size() >= input.size() + kGcmTagLength, "output holds the ciphertext and its tag");
    EVP_CIPHER_CTX* ctx = ctx_.get();
    int written = 0;
    int ignored = 0;
    if (!fits_int(input.size()) || !fits_int(aad.size()) ||
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &ignored, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx, output.data(), &written, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx, output.data() + written, &ignored) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kGcmTagLength, output.data() + input.size()) != 1) {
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
    if (input.size() < kGcmTagLength) {
      return std::unexpected(CryptoError{CryptoError::Kind::Other, "AES-GCM decrypt failed: input shorter than the tag"});
    }
    size_t plain = input.size() - kGcmTagLength;
    fatal_unless(output.size() >= plain, "output holds the plaintext");
    EVP_CIPHER_CTX* ctx = ctx_.get();
    // The tag is copied out first so that an in-place open may overwrite it.
    std::array<uint8_t, kGcmTagLength> tag{};
    std::copy(input.end() - kGcmTagLength, input.end(), tag.begin());
    int written = 0;
    int ignored = 0;
    bool ok = fits_int(plain) && EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv.data(), nullptr) == 1;
    // GCM takes the associated data in several updates: no joined copy is needed.
    for (auto part : aad) {
      ok = ok && fits_int(part.size()) &&
           EVP_DecryptUpdate(ctx, nullptr, &ignored, part.data(), static_cast<int>(part.size())) == 1;
    }
    ok = ok && EVP_DecryptUpdate(ctx, output.data(), &written, input.data(), static_cast<int>(plain)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kGcmTagLength, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, output.data() + written, &ignored) == 1;
    if (!ok) {
      std::fill_n(output.begin(), plain, uint8_t{0});  // never hand out unauthenticated plaintext
      return std::unexpected(CryptoError{CryptoError::Kind::Other,
                                         format("AES-GCM decrypt failed: {}", take_openssl_error())});
    }
    return plain;
  }

 private:
  CipherCtx ctx_;
  std::string_view name_;
};

void ecb_round(const EVP_CIPHER* cipher, std::span<const uint8_t> key, std::span<const uint8_t> input,
               std::span<uint8_t> output, std::string_view fatal_text) {
  fatal_unless(output.size() >= input.size() && input.size() % 16 == 0 && fits_int(input.size()), fatal_text);
  CipherCtx ctx = keyed_context(cipher, key, fatal_text);
  int written = 0;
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
  static const EVP_CIPHER* const gcm = fetched_cipher("AES-128-GCM");
  return std::make_unique<AeadAesGcmCipher>(gcm, key, "AeadAes128GcmCipher", "valid AES-128-GCM key");
}

std::unique_ptr<SrtpAeadCipher> AwsLcSrtpProvider::aead_aes_256_gcm(std::span<const uint8_t> key, bool) const {
  static const EVP_CIPHER* const gcm = fetched_cipher("AES-256-GCM");
  return std::make_unique<AeadAesGcmCipher>(gcm, key, "AeadAes256GcmCipher", "valid AES-256-GCM key");
}

void AwsLcSrtpProvider::srtp_aes_128_ecb_round(std::span<const uint8_t, 16> key, std::span<const uint8_t> input,
                                               std::span<uint8_t> output) const {
  static const EVP_CIPHER* const ecb = fetched_cipher("AES-128-ECB");
  ecb_round(ecb, key, input, output, "AES-128-ECB encryption");
}

void AwsLcSrtpProvider::srtp_aes_256_ecb_round(std::span<const uint8_t, 32> key, std::span<const uint8_t> input,
                                               std::span<uint8_t> output) const {
  static const EVP_CIPHER* const ecb = fetched_cipher("AES-256-ECB");
  ecb_round(ecb, key, input, output, "AES-256-ECB encryption");
}

}  // namespace telvo::dtls
