/*
 * Builds one OpenSSL context when the provider is constructed and makes each DTLS instance from
 * it. The constructor reports no failure itself: it keeps the error text, and new_dtls returns it
 * later. new_dtls checks the version and the MTU before it looks at the context, then leaves the
 * rest to AwsLcDtlsInstance::create. Its errors go through configuration_error, so they share one
 * prefix.
 */
#include "platform/dtls/dtls_provider.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "engine/common/text.h"
#include "platform/dtls/certificate.h"
#include "platform/dtls/dtls_instance.h"
#include "platform/dtls/openssl_error.h"

namespace telvo::dtls {

namespace {

constexpr size_t kDefaultMtu = 1150;
constexpr size_t kSmallestMtu = 64;
// OpenSSL's own floor for a DTLS MTU (its smallest probable path MTU).
constexpr size_t kEngineSmallestMtu = 256;

// The order counts: SSL_OP_CIPHER_SERVER_PREFERENCE makes a server pick the first of these that
// the client also offers. All need an ECDSA-type certificate, so an RSA identity could complete no
// handshake.
constexpr char kCipherSuites[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305";
constexpr char kGroups[] = "X25519:P-256:P-384";

std::string configuration_error(std::string_view reason) {
  return format("DTLS configuration could not be created: {}", reason);
}

// OpenSSL looks the profiles up by these exact names. A new profile also needs a case in
// srtp_profile_of, or a handshake that selects it fails.
const char* srtp_profile_name(SrtpProfile profile) {
  switch (profile) {
    case SrtpProfile::Aes128CmSha1_80:
      return "SRTP_AES128_CM_SHA1_80";
    case SrtpProfile::AeadAes128Gcm:
      return "SRTP_AEAD_AES_128_GCM";
    case SrtpProfile::AeadAes256Gcm:
      return "SRTP_AEAD_AES_256_GCM";
  }
  return "";
}

// The certificate is self-signed and never chains to a CA; it is accepted
// here and bound to the SDP fingerprint by the session afterwards.
int accept_any_certificate(int, X509_STORE_CTX*) { return 1; }

std::expected<std::shared_ptr<SSL_CTX>, std::string> make_context(const DtlsSettings& settings) {
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(DTLS_method()), SSL_CTX_free);
  if (!ctx) return std::unexpected(take_openssl_error());
  SSL_CTX* c = ctx.get();
  std::string profiles;
  // OpenSSL takes one colon-separated list, most preferred first, so two AEAD profiles give
  // "SRTP_AEAD_AES_128_GCM:SRTP_AEAD_AES_256_GCM".
  for (SrtpProfile p : settings.srtp_profiles) {
    if (!profiles.empty()) profiles += ':';
    profiles += srtp_profile_name(p);
  }
  // No renegotiation, no session resumption (tickets or cache): every
  // connection proves its certificate afresh.
  SSL_CTX_set_options(c, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET |
                             SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // SSL_VERIFY_PEER makes a server ask for the client's certificate; the second flag ends the
  // handshake when none comes, and has no effect on a client.
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept_any_certificate);
  // With no profiles the SRTP call is skipped, so use_srtp is not negotiated and instances yield
  // no keying material.
  bool ok = SSL_CTX_set_min_proto_version(c, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(c, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(c, kCipherSuites) == 1 && SSL_CTX_set1_groups_list(c, kGroups) == 1 &&
            // This call alone returns 0 on success.
            (profiles.empty() || SSL_CTX_set_tlsext_use_srtp(c, profiles.c_str()) == 0);
  if (!ok) return std::unexpected(take_openssl_error());
  return ctx;
}

}  // namespace

AwsLcDtlsProvider::AwsLcDtlsProvider(const DtlsSettings& settings) {
  auto made = make_context(settings);
  if (made) {
    context_ = std::move(*made);
  } else {
    context_error_ = made.error();
  }
}

// Does not use the context, so it works even when context_error_ is set.
std::optional<DtlsIdentity> AwsLcDtlsProvider::generate_certificate() const {
  return generate_self_signed_certificate();
}

std::expected<std::unique_ptr<DtlsInstance>, std::string> AwsLcDtlsProvider::new_dtls(
    const DtlsIdentity& identity, Instant now, DtlsVersionChoice version, std::optional<size_t> mtu) const {
  if (version == DtlsVersionChoice::Dtls13) {
    return std::unexpected(configuration_error("DTLS 1.3 is not available (OpenSSL 3.0 offers DTLS 1.2 only)"));
  }
  size_t datagram_limit = mtu.value_or(kDefaultMtu);
  if (datagram_limit < kSmallestMtu) {
    return std::unexpected(configuration_error(format("MTU {} is below {}", datagram_limit, kSmallestMtu)));
  }
  // An MTU of 100 passes the check above and stops here; 256 is accepted.
  if (datagram_limit < kEngineSmallestMtu) {
    return std::unexpected(configuration_error(
        format("MTU {} is below the DTLS engine's smallest of {}", datagram_limit, kEngineSmallestMtu)));
  }
  if (!context_) return std::unexpected(configuration_error(context_error_));
  // SSL_new takes its own reference to the context, so an instance may outlive this provider.
  auto instance = AwsLcDtlsInstance::create(context_.get(), identity, now, datagram_limit);
  if (!instance) return std::unexpected(configuration_error(instance.error()));
  return std::unique_ptr<DtlsInstance>(std::move(*instance));
}

}  // namespace telvo::dtls
