#pragma once
// The DTLS provider over OpenSSL libssl: certificates and DTLS 1.2
// instances with the engine's fixed settings.
#include <memory>
#include <vector>

#include "engine/common/crypto.h"

struct ssl_ctx_st;

namespace telvo::dtls {

// The parts of the DTLS configuration a test may narrow; the defaults are
// what the application runs with.
struct DtlsSettings {
  // use_srtp profiles in order of preference (RFC 5764 section 4.1.1): the
  // AEAD profiles first, as browsers prefer them too.
  std::vector<SrtpProfile> srtp_profiles = {SrtpProfile::AeadAes128Gcm, SrtpProfile::AeadAes256Gcm,
                                            SrtpProfile::Aes128CmSha1_80};
};

// Makes certificates and DTLS instances. OpenSSL 3.0 has no DTLS 1.3, so
// the version choices resolve as: DTLS 1.2 -> a DTLS 1.2 server; automatic
// -> a DTLS 1.2 server (the fallback for an engine that cannot serve both
// versions); DTLS 1.3 -> a configuration error.
class AwsLcDtlsProvider final : public DtlsProvider {
 public:
  AwsLcDtlsProvider() : AwsLcDtlsProvider(DtlsSettings{}) {}
  explicit AwsLcDtlsProvider(const DtlsSettings& settings);

  std::string debug_name() const override { return "AwsLcDtlsProvider"; }
  std::optional<DtlsIdentity> generate_certificate() const override;
  // MTU: the largest datagram; 1150 when none is given. Suites
  // ECDHE-ECDSA with AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305; groups
  // X25519, P-256, P-384; the peer's certificate is demanded in both roles
  // and accepted as it is: the session checks it against the fingerprint.
  std::expected<std::unique_ptr<DtlsInstance>, std::string> new_dtls(const DtlsIdentity& identity, Instant now,
                                                                     DtlsVersionChoice version,
                                                                     std::optional<size_t> mtu) const override;
  bool is_test() const override { return false; }

 private:
  // The DTLS configuration every instance of this provider shares (OpenSSL
  // makes a context slowly, an SSL from it quickly); it never changes after
  // construction and OpenSSL allows SSL_new from any thread. Empty, with the
  // reason in `context_error_`, when OpenSSL could not build it.
  std::shared_ptr<ssl_ctx_st> context_;
  std::string context_error_;
};

}  // namespace telvo::dtls
