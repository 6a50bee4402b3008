// A generated identity re-loads with OpenSSL's own decoders and is what the
// DTLS handshake and the fingerprint expect: a self-signed P-256 certificate
// with the fixed names, valid for 365 days, whose key matches its PKCS #8 key.
#include "platform/dtls/certificate.h"

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <memory>

namespace telvo::dtls {
namespace {

// The buffer starts zeroed, so an absent entry comes back as an empty string and fails the
// comparison. Text beyond 63 characters would be cut.
std::string name_entry(X509_NAME* name, int nid) {
  char text[64] = {};
  X509_NAME_get_text_by_NID(name, nid, text, sizeof text);
  return text;
}

TEST(Certificate, GeneratedIdentityReloadsAndIsSelfSignedP256) {
  auto identity = generate_self_signed_certificate();
  ASSERT_TRUE(identity.has_value());

  const unsigned char* cursor = identity->certificate_der.data();
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &cursor, static_cast<long>(identity->certificate_der.size())), X509_free);
  ASSERT_NE(cert, nullptr);
  // The decoder moves the cursor past what it parsed, so this shows that no bytes trail the
  // certificate.
  EXPECT_EQ(cursor, identity->certificate_der.data() + identity->certificate_der.size());

  // Borrowed from the certificate, which must outlive it; freeing it here would be a double free.
  EVP_PKEY* cert_key = X509_get0_pubkey(cert.get());
  ASSERT_NE(cert_key, nullptr);
  // Checks the signature with the certificate's own key. Equal subject and issuer names, tested
  // below, would not prove self-signing by themselves.
  EXPECT_EQ(X509_verify(cert.get(), cert_key), 1);
  char group[32] = {};
  size_t group_length = 0;
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(cert_key, "group", group, sizeof group, &group_length), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);

  EXPECT_EQ(name_entry(X509_get_subject_name(cert.get()), NID_organizationName), "DTLS");
  EXPECT_EQ(name_entry(X509_get_subject_name(cert.get()), NID_commonName), "DTLS Peer");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())), 0);

  int days = 0, seconds = 0;
  // The difference is split into whole days and leftover seconds, so both must be checked to
  // establish exactly 365 days.
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
  EXPECT_EQ(days, 365);
  EXPECT_EQ(seconds, 0);
  EXPECT_LE(X509_cmp_current_time(X509_get0_notBefore(cert.get())), 0);

  const unsigned char* key_cursor = identity->private_key_der.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> pkcs8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &key_cursor, static_cast<long>(identity->private_key_der.size())),
      PKCS8_PRIV_KEY_INFO_free);
  ASSERT_NE(pkcs8, nullptr);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKCS82PKEY(pkcs8.get()), EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  // Compares the public halves, tying the separately encoded private key to the certificate.
  EXPECT_EQ(EVP_PKEY_eq(key.get(), cert_key), 1);
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);
}

TEST(Certificate, EachGenerationIsANewKeyAndSerial) {
  auto a = generate_self_signed_certificate();
  auto b = generate_self_signed_certificate();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->certificate_der, b->certificate_der);
  // Certificates could differ through the serial or signature alone, so the private keys are
  // compared as well to show that the key itself is new.
  EXPECT_NE(a->private_key_der, b->private_key_der);
}

}  // namespace
}  // namespace telvo::dtls
