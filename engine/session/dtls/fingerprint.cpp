/*
 * Computes certificate fingerprints and checks the peer's certificate against the one announced
 * for it. The check hashes the certificate with the function the remote fingerprint names, then
 * compares the two results.
 */
#include "engine/session/dtls/fingerprint.h"

#include "engine/common/text.h"

namespace telvo::rtc {

std::optional<sdp::Fingerprint> fingerprint_of_certificate(std::span<const uint8_t> certificate_der,
                                                           std::string_view hash_name, const CryptoProvider& crypto) {
  // The name is matched in any letter case, but the result keeps the caller's spelling.
  // `fingerprints_match` compares names exactly, so a remote "SHA-256" still matches its computed
  // counterpart.
  if (ascii_iequals(hash_name, "sha-256")) {
    auto digest = crypto.sha256->sha256(certificate_der);
    return sdp::Fingerprint{std::string(hash_name), {digest.begin(), digest.end()}};
  }
  if (ascii_iequals(hash_name, "sha-1")) {
    auto digest = crypto.sha1->sha1(certificate_der);
    return sdp::Fingerprint{std::string(hash_name), {digest.begin(), digest.end()}};
  }
  return std::nullopt;
}

sdp::Fingerprint local_fingerprint(std::span<const uint8_t> certificate_der, const CryptoProvider& crypto) {
  // The dereference relies on the "sha-256" branch, which always returns a value.
  return *fingerprint_of_certificate(certificate_der, "sha-256", crypto);
}

bool fingerprints_match(const sdp::Fingerprint& a, const sdp::Fingerprint& b) {
  if (a.hash_func != b.hash_func || a.bytes.size() != b.bytes.size()) return false;
  uint8_t difference = 0;
  // Differences are gathered over the full length without an early exit: 0xA0 against 0xA1 leaves
  // 0x01, which later bytes cannot clear. The size test above keeps `b` within bounds.
  for (size_t i = 0; i < a.bytes.size(); ++i) difference |= static_cast<uint8_t>(a.bytes[i] ^ b.bytes[i]);
  return difference == 0;
}

std::expected<void, std::string> check_peer_certificate(std::span<const uint8_t> peer_certificate_der,
                                                        const std::optional<sdp::Fingerprint>& remote, bool verify,
                                                        const CryptoProvider& crypto) {
  // This comes before the `verify` test, so a missing fingerprint is an error even with
  // verification off.
  if (!remote) return std::unexpected("no a=fingerprint before dtls");
  if (!verify) return {};
  auto computed = fingerprint_of_certificate(peer_certificate_der, remote->hash_func, crypto);
  if (!computed) return std::unexpected(format("unsupported fingerprint hash function: {}", remote->hash_func));
  if (!fingerprints_match(*computed, *remote)) return std::unexpected("remote fingerprint no match");
  return {};
}

}  // namespace telvo::rtc
