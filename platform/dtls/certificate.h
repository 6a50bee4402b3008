#pragma once
// The session's self-signed DTLS identity: its certificate is never checked
// against a CA, only against the fingerprint the peer's SDP carries.
#include <optional>

#include "engine/common/crypto.h"

namespace telvo::dtls {

// A new ECDSA P-256 key and an X.509 v3 certificate for it, signed with
// itself (ECDSA with SHA-256): subject and issuer O "DTLS", CN "DTLS Peer",
// valid from now for 365 days, a random 64-bit serial. None when OpenSSL
// fails at any step.
std::optional<DtlsIdentity> generate_self_signed_certificate();

}  // namespace telvo::dtls
