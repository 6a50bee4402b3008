#pragma once
// AES-GCM over one keyed OpenSSL context that seals and opens, switching
// direction per call without touching the key schedule. SRTP's AEAD
// profiles (RFC 7714) and DTLS application records (RFC 5288) use it.
#include <array>
#include <cstddef>
#include <optional>

#include "platform/dtls/cipher_context.h"

namespace telvo::dtls {

class AesGcm {
 public:
  static constexpr size_t kTagLength = 16;
  static constexpr size_t kNonceLength = 12;
  // A DTLS 1.2 record's associated data, and the explicit part of its nonce
  // that the record carries before its ciphertext.
  static constexpr size_t kRecordAadLength = 13;
  static constexpr size_t kExplicitNonceLength = 8;

  // A 16-byte (AES-128) or 32-byte (AES-256) key; any other length stops
  // the process with `fatal_text`.
  static AesGcm aes_128(std::span<const uint8_t> key, std::string_view fatal_text);
  static AesGcm aes_256(std::span<const uint8_t> key, std::string_view fatal_text);

  // Writes the ciphertext of `input` and then its tag into `output`, which
  // must hold both. False when OpenSSL fails; its reason stays queued.
  bool seal(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t> aad, std::span<const uint8_t> input,
            std::span<uint8_t> output);
  // Opens `input` (ciphertext, then tag) into `output`, which must hold the
  // plaintext and may be `input` itself; the associated data may come in
  // parts. The plaintext length, or none when the input is shorter than a
  // tag or fails authentication: the output is zeroed then, so no
  // unauthenticated plaintext is ever handed out.
  std::optional<size_t> open(std::span<const uint8_t, kNonceLength> nonce,
                             std::span<const std::span<const uint8_t>> aad, std::span<const uint8_t> input,
                             std::span<uint8_t> output);

  // The same for a DTLS record, through OpenSSL's one-call record mode,
  // which spares a record the separate IV, update and tag calls. `body` is
  // the record's fragment: the explicit nonce (the last eight bytes of
  // `nonce`), the plaintext or ciphertext, then the tag (or room for it).
  // `aad` carries the plaintext length, as the record's authentication
  // does. Both work in place; an open that fails leaves `body` zeroed.
  bool seal_record(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t, kRecordAadLength> aad,
                   std::span<uint8_t> body);
  bool open_record(std::span<const uint8_t, kNonceLength> nonce, std::span<const uint8_t, kRecordAadLength> aad,
                   std::span<uint8_t> body);

 private:
  explicit AesGcm(CipherCtx ctx) : ctx_(std::move(ctx)) {}
  // Turns the context to sealing (1) or opening (0) when it is not already.
  bool set_direction(int encrypt);
  bool record(int encrypt, std::span<const uint8_t, kNonceLength> nonce,
              std::span<const uint8_t, kRecordAadLength> aad, std::span<uint8_t> body);

  using Nonce = std::array<uint8_t, kNonceLength>;

  CipherCtx ctx_;
  int direction_ = 1;  // the context is keyed for sealing
  // The IV the context holds for the record mode, when known: a seal
  // counts its explicit part up by one, an open puts the record's there. A
  // record whose nonce that IV already gives (a seal: all of it; an open,
  // which reads the explicit part from the record: the salt) is spared
  // setting it, so consecutive records pass one parameter, not two. Any
  // other use of the context forgets it.
  std::optional<Nonce> record_iv_;
};

}  // namespace telvo::dtls
