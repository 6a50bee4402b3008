#pragma once
// SHA-1, SHA-256 and HMAC-SHA1 for fingerprints, STUN message integrity and
// SRTP authentication, over OpenSSL libcrypto.
#include "engine/common/crypto.h"

namespace telvo::dtls {

// SHA-1 digests (fingerprints of the "sha-1" kind).
class AwsLcSha1Provider final : public Sha1Provider {
 public:
  std::string debug_name() const override { return "AwsLcSha1Provider"; }
  std::array<uint8_t, 20> sha1(std::span<const uint8_t> data) const override;
};

// SHA-256 digests (the local certificate fingerprint).
class AwsLcSha256Provider final : public Sha256Provider {
 public:
  std::string debug_name() const override { return "AwsLcSha256Provider"; }
  std::array<uint8_t, 32> sha256(std::span<const uint8_t> data) const override;
};

// HMAC-SHA1 over a list of parts, so callers need not join a message that
// lies in several buffers (a STUN header with a patched length and its
// attributes).
class AwsLcSha1HmacProvider final : public Sha1HmacProvider {
 public:
  std::string debug_name() const override { return "AwsLcSha1HmacProvider"; }
  std::array<uint8_t, 20> hmac_sha1(std::span<const uint8_t> key,
                                    std::span<const std::span<const uint8_t>> parts) const override;
};

}  // namespace telvo::dtls
