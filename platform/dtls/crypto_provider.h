#pragma once
// The provider set the application installs: every primitive over OpenSSL.
#include <memory>

#include "engine/common/crypto.h"

namespace telvo::dtls {

// A new shared set of the five OpenSSL-backed providers.
std::shared_ptr<const CryptoProvider> make_crypto_provider();

}  // namespace telvo::dtls
