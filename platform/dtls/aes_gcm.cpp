/*
 * Seals and opens AES-GCM messages over one long-lived OpenSSL context, either with separate
 * nonce, data and tag calls or through OpenSSL's in-place TLS record mode. The factories hand over
 * a context that already holds its key, so later calls change just the nonce and, where needed,
 * the direction. The fields direction_ and record_iv_ mirror the context's state and let the
 * record mode skip settings that already hold. Every call changes that state without a lock, so
 * one object must not be used by two threads at once.
 */
#include "platform/dtls/aes_gcm.h"

#include <openssl/core_names.h>

#include <algorithm>
#include <array>

#include "engine/common/fatal.h"

namespace telvo::dtls {

AesGcm AesGcm::aes_128(std::span<const uint8_t> key, std::string_view fatal_text) {
  // Fetched on the first call and then shared by all later AES-128 objects; the reference is held
  // until the process ends.
  static const EVP_CIPHER* const gcm = fetched_cipher("AES-128-GCM");
  return AesGcm(keyed_context(gcm, key, fatal_text));
}

AesGcm AesGcm::aes_256(std::span<const uint8_t> key, std::string_view fatal_text) {
  static const EVP_CIPHER* const gcm = fetched_cipher("AES-256-GCM");
  return AesGcm(keyed_context(gcm, key, fatal_text));
}

bool AesGcm::seal(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t> aad,
                  std::span<const uint8_t> input, std::span<uint8_t> output) {
  // A 100-byte input needs 116 bytes of output, with the tag starting at offset 100.
  fatal_unless(output.size() >= input.size() + kTagLength, "output holds the ciphertext and its tag");
  EVP_CIPHER_CTX* ctx = ctx_.get();
  int written = 0;
  int ignored = 0;
  direction_ = 1;
  // The nonce set below replaces the one the record mode left behind, so the next record has to
  // set its own.
  record_iv_.reset();
  // GCM needs this order: nonce, associated data, plaintext, final, tag. The null cipher and key
  // keep the existing key schedule, and a null output marks an update as associated data.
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
  direction_ = 0;
  record_iv_.reset();
  bool ok = fits_int(plain) && EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1;
  // GCM takes the associated data in several updates: no joined copy is needed.
  for (auto part : aad) {
    ok = ok && fits_int(part.size()) &&
         EVP_DecryptUpdate(ctx, nullptr, &ignored, part.data(), static_cast<int>(part.size())) == 1;
  }
  // The final call compares the tag, so the tag must be set before it. What the update wrote to
  // `output` is unverified until then.
  ok = ok && EVP_DecryptUpdate(ctx, output.data(), &written, input.data(), static_cast<int>(plain)) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagLength, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx, output.data() + written, &ignored) == 1;
  if (!ok) {
    std::fill_n(output.begin(), plain, uint8_t{0});
    return std::nullopt;
  }
  return plain;
}

bool AesGcm::set_direction(int encrypt) {
  if (direction_ == encrypt) return true;
  // No key and no IV: only the direction changes, with no IV-length lookup.
  if (EVP_CipherInit_ex2(ctx_.get(), nullptr, nullptr, nullptr, encrypt, nullptr) != 1) return false;
  // Recorded only after OpenSSL accepts the change, so a failed switch is tried again by the next
  // record.
  direction_ = encrypt;
  return true;
}

bool AesGcm::record(int encrypt, std::span<const uint8_t, kNonceLength> nonce,
                    std::span<const uint8_t, kRecordAadLength> aad, std::span<uint8_t> body) {
  const size_t overhead = kExplicitNonceLength + kTagLength;
  // The explicit nonce and the tag take 24 bytes, so a body of exactly 24 carries an empty
  // plaintext.
  if (body.size() < overhead || !fits_int(body.size())) return false;
  // OpenSSL's record mode takes the length of the fragment as it stands
  // (sealing: without the tag yet) and takes the nonce whole as its
  // "fixed" part, writing or reading the explicit part in the fragment.
  std::array<uint8_t, kRecordAadLength> fragment_aad{};
  std::copy(aad.begin(), aad.end(), fragment_aad.begin());
  // For a 100-byte plaintext the body is 124 bytes: sealing states 108 and opening 124. OpenSSL
  // takes off the explicit nonce, and when opening the tag too, so both authenticate 100.
  const size_t fragment = encrypt ? body.size() - kTagLength : body.size();
  fragment_aad[kRecordAadLength - 2] = static_cast<uint8_t>(fragment >> 8);
  fragment_aad[kRecordAadLength - 1] = static_cast<uint8_t>(fragment);
  const size_t implicit = kNonceLength - kExplicitNonceLength;
  // After a seal with explicit part 7 the context holds 8: a seal with 8 skips the IV, while one
  // with 10 sets it afresh.
  const bool iv_held = record_iv_ && (encrypt ? std::equal(nonce.begin(), nonce.end(), record_iv_->begin())
                                              : std::equal(nonce.begin(), nonce.begin() + implicit, record_iv_->begin()));
  OSSL_PARAM params[3] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, fragment_aad.data(), fragment_aad.size()),
      OSSL_PARAM_construct_end(), OSSL_PARAM_construct_end()};
  if (!iv_held) {
    params[1] = OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED,
                                                  const_cast<uint8_t*>(nonce.data()), SIZE_MAX);  // "the whole IV"
  }
  // Forgotten until the call succeeds, because a failure may leave the context's IV changed; the
  // next record then sets it in full.
  record_iv_.reset();
  // The direction goes first, since OpenSSL's handling of the length in the associated data
  // depends on it.
  if (!set_direction(encrypt) || EVP_CIPHER_CTX_set_params(ctx_.get(), params) != 1 ||
      EVP_Cipher(ctx_.get(), body.data(), body.data(), static_cast<unsigned>(body.size())) <= 0) {
    return false;
  }
  Nonce held{};
  std::copy(nonce.begin(), nonce.begin() + implicit, held.begin());
  std::copy_n(body.begin(), kExplicitNonceLength, held.begin() + implicit);
  if (encrypt) {
    // The explicit part as a 64-bit big-endian counter, carried as OpenSSL does.
    for (size_t i = kNonceLength; i > implicit; --i) {
      // A byte that wraps to zero carries into the one before it, so an ending of 00 FF becomes 01
      // 00. The loop stops before the four salt bytes.
      if (++held[i - 1] != 0) break;
    }
  }
  record_iv_ = held;
  return true;
}

bool AesGcm::seal_record(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t, kRecordAadLength> aad,
                         std::span<uint8_t> body) {
  return record(1, nonce, aad, body);
}

bool AesGcm::open_record(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t, kRecordAadLength> aad,
                         std::span<uint8_t> body) {
  if (record(0, nonce, aad, body)) return true;
  // This also wipes a body refused before any decryption, such as one too short.
  std::fill(body.begin(), body.end(), uint8_t{0});
  return false;
}

}  // namespace telvo::dtls
