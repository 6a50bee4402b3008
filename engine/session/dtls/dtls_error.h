#pragma once
// The DTLS glue's error: a failure of the DTLS engine (carried as the crypto
// providers' error, "DTLS error: {}"), or an I/O condition, of which the
// glue raises one: "would block" while the handshake is pending.
#include <string>

#include "engine/common/crypto.h"

namespace telvo::rtc {

struct DtlsError {
  enum class Kind { CryptoError, Io };
  Kind kind = Kind::CryptoError;
  // For CryptoError, the providers' error; for Io, its text in `crypto.text`
  // and whether it is the "would block" kind.
  CryptoError crypto;
  bool would_block = false;

  // "DTLS error: {}" around the DTLS engine's own text.
  static DtlsError engine(std::string_view engine_text) {
    return {Kind::CryptoError, {CryptoError::Kind::Other, "DTLS error: " + std::string(engine_text)}, false};
  }
  // Not a failure: the caller keeps the packet and offers it again later.
  static DtlsError handshake_pending() {
    return {Kind::Io, {CryptoError::Kind::Other, "DTLS handshake pending"}, true};
  }

  // The wrapped error's own text, without a prefix.
  const std::string& display() const { return crypto.text; }
};

}  // namespace telvo::rtc
