#pragma once
// HMAC-SHA1 over OpenSSL for tests, standing in for the product providers.
#include "engine/common/crypto.h"

namespace telvo::rtc::testing {

class OpenSslTestHmac final : public Sha1HmacProvider {
 public:
  std::string debug_name() const override { return "openssl-test-hmac"; }
  std::array<uint8_t, 20> hmac_sha1(std::span<const uint8_t> key,
                                    std::span<const std::span<const uint8_t>> parts) const override;
};

}  // namespace telvo::rtc::testing
