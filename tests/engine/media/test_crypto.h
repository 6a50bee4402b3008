#pragma once
// The OpenSSL-backed providers the media tests protect packets with.
#include <memory>

#include "engine/common/crypto.h"
#include "platform/dtls/digests.h"
#include "platform/dtls/srtp_ciphers.h"

namespace telvo::media {

inline CryptoProvider test_crypto() {
  return CryptoProvider{std::make_shared<dtls::AwsLcSrtpProvider>(), std::make_shared<dtls::AwsLcSha1HmacProvider>(),
                        std::make_shared<dtls::AwsLcSha1Provider>(), std::make_shared<dtls::AwsLcSha256Provider>(),
                        nullptr};
}

}  // namespace telvo::media
