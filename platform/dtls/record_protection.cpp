/*
 * Seals and opens AES-GCM records of one DTLS epoch, building every nonce and associated data from
 * the record's own bytes, so a header has to be complete before the cipher runs. Key derivation
 * splits one PRF output into a key and a salt for each direction. Fresh and resealed records share
 * one sequence counter and meet in the same in-place sealing step. Opening goes through one helper
 * for either key: received records use the reader and the replay window, while resealing and the
 * key check use the writer and leave the window alone.
 */
#include "platform/dtls/record_protection.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <algorithm>

#include "engine/common/secret_bytes.h"

namespace telvo::dtls {

namespace {

constexpr size_t kExplicitNonceLength = AesGcm::kExplicitNonceLength;
// What a record adds to its plaintext: 13 header, 8 nonce and 16 tag bytes, so 100 bytes of
// plaintext make a record of 137.
constexpr size_t kRecordOverhead = RecordHeader::kSize + kExplicitNonceLength + AesGcm::kTagLength;
constexpr size_t kMaxPlaintext = 16384;  // 2^14, RFC 6347 section 4.1
constexpr size_t kSaltLength = 4;
constexpr size_t kRandomLength = 32;
// The array also holds a terminating zero that is no part of the PRF label, hence the "- 1"
// wherever its size is used.
constexpr char kKeyExpansion[] = "key expansion";

using Nonce = std::array<uint8_t, AesGcm::kNonceLength>;
using Aad = std::array<uint8_t, 13>;

// The TLS 1.2 PRF of RFC 5246 section 5 with the suite's hash.
bool tls_prf(const EVP_MD* digest, std::span<const uint8_t> secret, std::span<const uint8_t> seed,
             std::span<uint8_t> out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the KDF, so this one can be dropped at once; both free
  // functions accept null.
  EVP_KDF_free(kdf);
  // The parameters only point at the secret and the seed, which therefore have to outlive the
  // derive call. The casts satisfy the signatures; the derivation does not write through them.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(digest)), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()), secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, const_cast<uint8_t*>(seed.data()), seed.size()),
      OSSL_PARAM_construct_end()};
  bool ok = ctx && EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// A whole record's nonce: the salt, then the explicit nonce its fragment starts with.
Nonce nonce_of(std::span<const uint8_t, kSaltLength> salt, std::span<const uint8_t> record) {
  // Salt fills bytes 0 to 3, record bytes 13 to 20 fill bytes 4 to 11.
  Nonce nonce{};
  std::copy(salt.begin(), salt.end(), nonce.begin());
  std::copy_n(record.begin() + RecordHeader::kSize, kExplicitNonceLength, nonce.begin() + kSaltLength);
  return nonce;
}

// A whole record's associated data: epoch and sequence number, type,
// version, then the plaintext length.
Aad aad_of(std::span<const uint8_t> record, size_t plaintext_length) {
  // The header's length field cannot be copied along with the rest, because it also counts nonce
  // and tag: for 100 bytes of plaintext it says 124, while the associated data needs 100.
  Aad aad{};
  std::copy(record.begin() + 3, record.begin() + 11, aad.begin());
  std::copy(record.begin(), record.begin() + 3, aad.begin() + 8);
  aad[11] = static_cast<uint8_t>(plaintext_length >> 8);
  aad[12] = static_cast<uint8_t>(plaintext_length);
  return aad;
}

// Unsigned subtraction: a record shorter than the overhead would wrap to a huge length, so callers
// check the size first.
size_t plaintext_length_of(std::span<const uint8_t> record) { return record.size() - kRecordOverhead; }

// Opens in place `fragment`, the bytes after the header of the whole
// `record` (the fragment itself, or a copy of it): its plaintext then
// follows the explicit nonce. False when the record is too short or long
// or does not authenticate.
bool open_fragment(AesGcm& gcm, std::span<const uint8_t, kSaltLength> salt, std::span<const uint8_t> record,
                   std::span<uint8_t> fragment) {
  if (record.size() < kRecordOverhead || plaintext_length_of(record) > kMaxPlaintext) return false;
  // Nonce and associated data are copied out of the record before the cipher starts, which is what
  // lets the fragment overlap the record.
  return gcm.open_record(nonce_of(salt, record), aad_of(record, plaintext_length_of(record)), fragment);
}

}  // namespace

RecordProtection::RecordProtection(AesGcm writer, Salt write_salt, AesGcm reader, Salt read_salt, uint16_t epoch,
                                   uint64_t next_sequence)
    : writer_(std::move(writer)),
      write_salt_(write_salt),
      reader_(std::move(reader)),
      read_salt_(read_salt),
      epoch_(epoch),
      next_sequence_(next_sequence) {}

std::optional<RecordProtection> RecordProtection::derive(SSL* ssl, bool client, uint16_t epoch,
                                                         uint64_t next_sequence) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  SSL_SESSION* session = SSL_get_session(ssl);
  if (cipher == nullptr || session == nullptr) return std::nullopt;
  const int nid = SSL_CIPHER_get_cipher_nid(cipher);
  if (nid != NID_aes_128_gcm && nid != NID_aes_256_gcm) return std::nullopt;
  const size_t key_length = nid == NID_aes_128_gcm ? 16 : 32;
  const EVP_MD* prf = SSL_CIPHER_get_handshake_digest(cipher);

  SecretBytes master(SSL_MAX_MASTER_KEY_LENGTH);
  // The call returns how many bytes it copied. With no master secret that is zero, and the empty
  // result is refused below.
  master.resize(SSL_SESSION_get_master_key(session, master.data(), master.size()));
  // key_block = PRF(master_secret, "key expansion", server_random + client_random)
  std::vector<uint8_t> seed(kKeyExpansion, kKeyExpansion + sizeof kKeyExpansion - 1);
  // The seed is 13 label bytes, then 32 of server random and 32 of client random, 77 in all. The
  // pointer into it is taken after this resize, which may move the storage.
  seed.resize(seed.size() + 2 * kRandomLength);
  uint8_t* randoms = seed.data() + sizeof kKeyExpansion - 1;
  // 40 bytes for AES-128, 72 for AES-256.
  SecretBytes block(2 * key_length + 2 * kSaltLength);
  if (prf == nullptr || master.empty() || SSL_get_server_random(ssl, randoms, kRandomLength) != kRandomLength ||
      SSL_get_client_random(ssl, randoms + kRandomLength, kRandomLength) != kRandomLength ||
      !tls_prf(prf, master, seed, block)) {
    return std::nullopt;
  }
  // An AEAD suite's block holds no MAC keys: client write key, server
  // write key, client salt, server salt.
  const std::span<const uint8_t> keys(block);
  // With 16-byte keys the client's key is bytes 0 to 15, the server's 16 to 31, the client's salt
  // 32 to 35 and the server's 36 to 39.
  auto key = [&](bool of_client) { return keys.subspan(of_client ? 0 : key_length, key_length); };
  auto salt = [&](bool of_client) {
    Salt s{};
    std::copy_n(keys.begin() + static_cast<std::ptrdiff_t>(2 * key_length + (of_client ? 0 : kSaltLength)),
                kSaltLength, s.begin());
    return s;
  };
  auto cipher_of = [&](bool of_client) {
    return key_length == 16 ? AesGcm::aes_128(key(of_client), "an AES-128-GCM record key")
                            : AesGcm::aes_256(key(of_client), "an AES-256-GCM record key");
  };
  // This side writes with its own role's key and salt and reads with the other role's.
  return RecordProtection(cipher_of(client), salt(client), cipher_of(!client), salt(!client), epoch, next_sequence);
}

bool RecordProtection::seal(uint8_t type, std::span<const uint8_t> plaintext, std::vector<uint8_t>& out) {
  // Both refusals come before `out` is touched. The header has 48 bits for the number, so going
  // past the limit would start again at zero and repeat a nonce.
  if (next_sequence_ >= RecordHeader::kSequenceLimit || plaintext.size() > kMaxPlaintext) return false;
  const size_t start = out.size();
  out.resize(start + kRecordOverhead + plaintext.size());
  // Viewed only after the resize, which may move the buffer; for the same reason `plaintext` must
  // not point into `out`.
  const std::span<uint8_t> record = std::span(out).subspan(start);
  // The number is spent here, before the cipher runs, so a failed seal cannot lead to its reuse.
  RecordHeader{type, kDtls12Version, epoch_, next_sequence_++, record.size() - RecordHeader::kSize}.write(record);
  std::copy(plaintext.begin(), plaintext.end(), record.begin() + RecordHeader::kSize + kExplicitNonceLength);
  return seal_in_place(record, plaintext.size());
}

bool RecordProtection::seal_in_place(std::span<uint8_t> record, size_t plaintext_length) {
  // The explicit nonce repeats the epoch and sequence number.
  std::copy_n(record.begin() + 3, kExplicitNonceLength, record.begin() + RecordHeader::kSize);
  // The nonce is read back from the record, so the copy above has to come first.
  return writer_.seal_record(nonce_of(write_salt_, record), aad_of(record, plaintext_length),
                             record.subspan(RecordHeader::kSize));
}

bool RecordProtection::reseal(std::span<uint8_t> record) {
  // Opening needs the old header and the old explicit nonce, so it precedes any change to the
  // record. A record that does not open uses up no number.
  if (next_sequence_ >= RecordHeader::kSequenceLimit || !open_fragment(writer_, write_salt_, record, record.subspan(RecordHeader::kSize))) {
    return false;
  }
  auto header = RecordHeader::parse(record);
  // The plaintext keeps its place and length, so no other header field changes.
  header->sequence = next_sequence_++;
  header->write(record);
  return seal_in_place(record, plaintext_length_of(record));
}

bool RecordProtection::sealed_by_writer(std::span<const uint8_t> record) {
  if (record.size() < RecordHeader::kSize) return false;
  // Works on a copy, which leaves the caller's record sealed and fit to send or reseal.
  std::vector<uint8_t> scratch(record.begin() + RecordHeader::kSize, record.end());
  return open_fragment(writer_, write_salt_, record, scratch);
}

std::optional<std::vector<uint8_t>> RecordProtection::open(std::span<const uint8_t> record) {
  auto header = RecordHeader::parse(record);
  // Parsing accepts trailing bytes, so the exact size is checked here. Testing the window before
  // the cipher spares decrypting a replay. Epoch and type are not tested; `takes` answers for
  // those.
  if (!header || header->record_size() != record.size() || record.size() < kRecordOverhead ||
      !window_.fresh(header->sequence)) {
    return std::nullopt;
  }
  // The fragment is opened in place within the copy handed out.
  std::vector<uint8_t> opened(record.begin() + RecordHeader::kSize, record.end());
  if (!open_fragment(reader_, read_salt_, record, opened)) return std::nullopt;
  // Marked only after authentication: a forged high number would otherwise move the window forward
  // and get genuine records refused.
  window_.take(header->sequence);
  // Dropping the nonce in front and then cutting the tag turns a 124-byte fragment into its 100
  // bytes of plaintext.
  opened.erase(opened.begin(), opened.begin() + kExplicitNonceLength);
  opened.resize(plaintext_length_of(record));
  return opened;
}

}  // namespace telvo::dtls
