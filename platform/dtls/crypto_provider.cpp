/*
 * Bundles new SRTP, SHA-1 HMAC, SHA-1, SHA-256 and DTLS providers into one shared read-only set,
 * passed by position in the order CryptoProvider takes them.
 */
#include "platform/dtls/crypto_provider.h"

#include "platform/dtls/digests.h"
#include "platform/dtls/dtls_provider.h"
#include "platform/dtls/srtp_ciphers.h"

namespace telvo::dtls {

std::shared_ptr<const CryptoProvider> make_crypto_provider() {
  return std::make_shared<const CryptoProvider>(CryptoProvider{
      std::make_shared<AwsLcSrtpProvider>(), std::make_shared<AwsLcSha1HmacProvider>(),
      std::make_shared<AwsLcSha1Provider>(), std::make_shared<AwsLcSha256Provider>(),
      std::make_shared<AwsLcDtlsProvider>()});
}

}  // namespace telvo::dtls
