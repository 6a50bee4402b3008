// The fingerprint that binds the DTLS handshake to the SDP: its digest kinds
// and the peer-certificate check with its texts.
#include "engine/session/dtls/fingerprint.h"

#include <gtest/gtest.h>

#include "platform/dtls/crypto_provider.h"

namespace telvo::rtc {
namespace {

// The members are initialised in the order they are declared, and `peer_` is generated through
// `crypto_`, so `crypto_` must stay first. Each test gets a fixture of its own and with it a new
// certificate.
class FingerprintTest : public testing::Test {
 protected:
  std::shared_ptr<const CryptoProvider> crypto_ = dtls::make_crypto_provider();
  DtlsIdentity peer_ = *crypto_->dtls->generate_certificate();
};

// The hash name is recognised in either case and returned as it was given, while the digest is the
// same for both spellings. A hash without support gives an empty result.
TEST_F(FingerprintTest, DigestKindsAndSpelling) {
  auto sha256 = fingerprint_of_certificate(peer_.certificate_der, "SHA-256", *crypto_);
  ASSERT_TRUE(sha256.has_value());
  EXPECT_EQ(sha256->hash_func, "SHA-256");  // kept as spelled
  EXPECT_EQ(sha256->bytes.size(), 32u);
  auto local = local_fingerprint(peer_.certificate_der, *crypto_);
  EXPECT_EQ(local.hash_func, "sha-256");
  EXPECT_EQ(local.bytes, sha256->bytes);
  auto sha1 = fingerprint_of_certificate(peer_.certificate_der, "sha-1", *crypto_);
  ASSERT_TRUE(sha1.has_value());
  EXPECT_EQ(sha1->bytes.size(), 20u);
  EXPECT_FALSE(fingerprint_of_certificate(peer_.certificate_der, "sha-512", *crypto_).has_value());
}

TEST_F(FingerprintTest, MatchNeedsTheSameNameAndEveryDigestByte) {
  auto a = local_fingerprint(peer_.certificate_der, *crypto_);
  auto last_byte = a;
  // One flipped bit in the last byte shows that the comparison runs to the end.
  last_byte.bytes.back() ^= 1;
  auto shorter = a;
  // The remaining 31 bytes are a true prefix of the digest, which must not count as a match.
  shorter.bytes.pop_back();
  auto upper = a;
  upper.hash_func = "SHA-256";
  EXPECT_TRUE(fingerprints_match(a, a));
  EXPECT_FALSE(fingerprints_match(a, last_byte));
  EXPECT_FALSE(fingerprints_match(a, shorter));
  EXPECT_FALSE(fingerprints_match(a, upper));  // names compare byte for byte
}

// The upper-case name passes here although `fingerprints_match` tells the two spellings apart.
// Without `verify` a wrong digest and an unknown hash are let through, but a missing fingerprint
// is still an error.
TEST_F(FingerprintTest, PeerCertificateCheckTable) {
  auto right = local_fingerprint(peer_.certificate_der, *crypto_);
  auto upper = *fingerprint_of_certificate(peer_.certificate_der, "SHA-256", *crypto_);
  auto sha1 = *fingerprint_of_certificate(peer_.certificate_der, "sha-1", *crypto_);
  auto wrong = right;
  wrong.bytes[0] ^= 0x80;
  // 64 bytes is the right length for SHA-512, so the refusal can only come from the name of the
  // hash.
  sdp::Fingerprint sha512{"sha-512", std::vector<uint8_t>(64, 1)};
  struct Case {
    const char* what;
    std::optional<sdp::Fingerprint> remote;
    bool verify;
    // Empty when the check is expected to pass.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"right digest", right, true, std::nullopt},
      {"upper-case name", upper, true, std::nullopt},
      {"sha-1", sha1, true, std::nullopt},
      {"wrong digest", wrong, true, "remote fingerprint no match"},
      {"wrong digest unverified", wrong, false, std::nullopt},
      {"unknown hash", sha512, true, "unsupported fingerprint hash function: sha-512"},
      {"unknown hash unverified", sha512, false, std::nullopt},
      {"no fingerprint", std::nullopt, true, "no a=fingerprint before dtls"},
      {"no fingerprint unverified", std::nullopt, false, "no a=fingerprint before dtls"},
  };
  for (const auto& c : cases) {
    auto result = check_peer_certificate(peer_.certificate_der, c.remote, c.verify, *crypto_);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(result.has_value()) << c.what << ": " << (result ? "" : result.error());
    }
  }
}

}  // namespace
}  // namespace telvo::rtc
