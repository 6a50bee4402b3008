#pragma once
// Certificate fingerprints (RFC 8122) as the DTLS handshake is bound to the
// SDP: the local one the offer carries, and the check of the peer's
// certificate against the one its answer carried.
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "engine/common/crypto.h"
#include "engine/sdp/model.h"

namespace telvo::rtc {

// The digest of `certificate_der` by `hash_name`: "sha-256" or "sha-1",
// chosen ignoring ASCII case and kept as spelled; none for any other name.
std::optional<sdp::Fingerprint> fingerprint_of_certificate(std::span<const uint8_t> certificate_der,
                                                           std::string_view hash_name, const CryptoProvider& crypto);

// The session's own fingerprint: "sha-256" over its certificate.
sdp::Fingerprint local_fingerprint(std::span<const uint8_t> certificate_der, const CryptoProvider& crypto);

// Equal names (byte for byte) and equal digests, compared over every byte
// so the time taken does not tell where two digests differ.
bool fingerprints_match(const sdp::Fingerprint& a, const sdp::Fingerprint& b);

// The check run when the DTLS instance shows the peer's certificate. The
// error is the text of the session's RemoteSdp failure: "no a=fingerprint
// before dtls" (whether or not `verify` is on), and with `verify` on
// "unsupported fingerprint hash function: {}" or "remote fingerprint no match".
std::expected<void, std::string> check_peer_certificate(std::span<const uint8_t> peer_certificate_der,
                                                        const std::optional<sdp::Fingerprint>& remote, bool verify,
                                                        const CryptoProvider& crypto);

}  // namespace telvo::rtc
