#pragma once
// The SRTP provider: AES-128 counter mode for AES128_CM_HMAC_SHA1_80,
// AES-GCM for the two AEAD profiles (RFC 7714), and the single-block AES-ECB
// rounds of the SRTP key derivation (RFC 3711 section 4.3), over OpenSSL.
#include "engine/common/crypto.h"

namespace telvo::dtls {

// Makes SRTP ciphers; each cipher keeps one keyed OpenSSL context for its
// whole life, so a packet costs no key schedule and no allocation.
class AwsLcSrtpProvider final : public SrtpProvider {
 public:
  std::string debug_name() const override { return "AwsLcSrtpProvider"; }
  // `key` must be 16 bytes; `encrypt` is accepted for symmetry (counter
  // mode encrypts and decrypts alike).
  std::unique_ptr<SrtpCtrCipher> aes_128_cm_sha1_80(std::span<const uint8_t> key, bool encrypt) const override;
  // `key` must be 16 (128) or 32 (256) bytes; one cipher may seal and open.
  std::unique_ptr<SrtpAeadCipher> aead_aes_128_gcm(std::span<const uint8_t> key, bool encrypt) const override;
  std::unique_ptr<SrtpAeadCipher> aead_aes_256_gcm(std::span<const uint8_t> key, bool encrypt) const override;
  void srtp_aes_128_ecb_round(std::span<const uint8_t, 16> key, std::span<const uint8_t> input,
                              std::span<uint8_t> output) const override;
  void srtp_aes_256_ecb_round(std::span<const uint8_t, 32> key, std::span<const uint8_t> input,
                              std::span<uint8_t> output) const override;
};

}  // namespace telvo::dtls
