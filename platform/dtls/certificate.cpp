/*
 * Makes a P-256 key, wraps it in a self-signed certificate and returns both as DER bytes. The
 * fields are filled first and signed last, because the signature covers them. Each object is then
 * encoded in two passes, one to learn the length and one to write. Smart pointers own the OpenSSL
 * objects, so an early return frees whatever exists by then.
 */
#include "platform/dtls/certificate.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace telvo::dtls {

namespace {

// The free function is a template argument, so the deleter carries no state.
template <auto Free>
struct Freer {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO_free>>;

constexpr long kValiditySeconds = 365L * 24 * 60 * 60;

bool add_name_entry(X509_NAME* name, const char* field, const char* value) {
  // The first -1 has OpenSSL measure the string; the second, with the 0, appends the entry as a
  // new component of the name.
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                    0) == 1;
}

bool fill_certificate(X509* cert, EVP_PKEY* key) {
  // A random positive serial keeps two certificates of one peer apart.
  BnPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
  // This pointer belongs to the certificate: entries are added in place, and it must not be freed
  // here.
  X509_NAME* name = X509_get_subject_name(cert);
  return X509_set_version(cert, X509_VERSION_3) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr &&
         X509_gmtime_adj(X509_getm_notBefore(cert), 0) != nullptr &&
         X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds) != nullptr &&
         X509_set_pubkey(cert, key) == 1 && add_name_entry(name, "O", "DTLS") &&
         add_name_entry(name, "CN", "DTLS Peer") && X509_set_issuer_name(cert, name) == 1 &&
         X509_sign(cert, key, EVP_sha256()) > 0;
}

}  // namespace

std::optional<DtlsIdentity> generate_self_signed_certificate() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr cert(X509_new());
  if (!key || !cert || !fill_certificate(cert.get(), key.get())) return std::nullopt;

  DtlsIdentity identity;
  int cert_length = i2d_X509(cert.get(), nullptr);
  if (cert_length <= 0) return std::nullopt;
  identity.certificate_der.resize(static_cast<size_t>(cert_length));
  // The encoder moves the pointer it is given past the bytes written, so it gets a separate
  // cursor.
  unsigned char* cursor = identity.certificate_der.data();
  if (i2d_X509(cert.get(), &cursor) != cert_length) return std::nullopt;

  Pkcs8Ptr pkcs8(EVP_PKEY2PKCS8(key.get()));
  // A failed conversion counts as length 0 and leaves through the check below.
  int key_length = pkcs8 ? i2d_PKCS8_PRIV_KEY_INFO(pkcs8.get(), nullptr) : 0;
  if (key_length <= 0) return std::nullopt;
  identity.private_key_der.resize(static_cast<size_t>(key_length));
  cursor = identity.private_key_der.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(pkcs8.get(), &cursor) != key_length) return std::nullopt;
  return identity;
}

}  // namespace telvo::dtls
