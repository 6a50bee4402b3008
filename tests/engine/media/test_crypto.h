#pragma once
// The OpenSSL-backed providers and the keys the media tests protect packets
// with.
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/common/crypto.h"
#include "engine/media/srtp/srtp_keys.h"
#include "platform/dtls/digests.h"
#include "platform/dtls/srtp_ciphers.h"

namespace telvo::media {

inline CryptoProvider test_crypto() {
  return CryptoProvider{std::make_shared<dtls::AwsLcSrtpProvider>(), std::make_shared<dtls::AwsLcSha1HmacProvider>(),
                        std::make_shared<dtls::AwsLcSha1Provider>(), std::make_shared<dtls::AwsLcSha256Provider>(),
                        nullptr};
}

// The profile and keying material a test session and its peer share.
inline constexpr SrtpProfile kTestProfile = SrtpProfile::AeadAes128Gcm;
inline std::vector<uint8_t> test_keying_material() {
  std::vector<uint8_t> m(keying_material_length(kTestProfile));
  std::iota(m.begin(), m.end(), uint8_t{1});
  return m;
}

}  // namespace telvo::media
