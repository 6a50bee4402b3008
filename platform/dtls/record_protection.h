#pragma once
// Application records of a DTLS 1.2 connection sealed and opened here once
// OpenSSL has finished the handshake, for the AES-GCM suites: OpenSSL's own
// record layer spends more per record than the cipher does, and a data
// channel sends one record per datagram.
//
// The records are RFC 6347's, protected as RFC 5288 says: the nonce is the
// 4-byte implicit salt followed by the 8-byte explicit nonce carried in the
// record, and the associated data is the epoch and sequence number, type,
// version and plaintext length. Our explicit nonce is the record's epoch
// and sequence number. Sequence numbers carry on from OpenSSL's in the same
// epoch, and a record OpenSSL seals afterwards (an alert, a retransmitted
// Finished) is sealed again under the next number of ours before it is
// sent, so no nonce of ours repeats. (OpenSSL's explicit nonces for the
// records it sent first count up from a random start; they meet ours only
// by a chance of one in 2^64 per record.)
#include <openssl/ssl.h>

#include <array>
#include <optional>
#include <vector>

#include "platform/dtls/aes_gcm.h"
#include "platform/dtls/record_header.h"
#include "platform/dtls/replay_window.h"

namespace telvo::dtls {

class RecordProtection {
 public:
  // The keys of the suite `ssl` agreed, expanded from its master secret and
  // randoms (RFC 5246 section 6.3); none unless it is an AES-GCM suite.
  // `client`: this side's role; `epoch` and `next_sequence`: where
  // OpenSSL's writing stands.
  static std::optional<RecordProtection> derive(SSL* ssl, bool client, uint16_t epoch, uint64_t next_sequence);

  uint16_t epoch() const { return epoch_; }
  // Whether a received record is one to open here: application data of
  // this epoch. Everything else is OpenSSL's.
  bool takes(const RecordHeader& header) const {
    return header.type == kApplicationDataType && header.epoch == epoch_;
  }

  // Appends one record of `type` carrying `plaintext` (at most 2^14 bytes)
  // to `out`. False once the epoch's sequence numbers are used up.
  bool seal(uint8_t type, std::span<const uint8_t> plaintext, std::vector<uint8_t>& out);
  // Seals again, in place and under the next sequence number, a whole
  // record that OpenSSL sealed with the same write key in this epoch.
  // False when it does not open with that key or the numbers are used up.
  bool reseal(std::span<uint8_t> record);
  // Whether a whole record opens with the write key: a check of the keys
  // against a record OpenSSL sealed.
  bool sealed_by_writer(std::span<const uint8_t> record);
  // Opens a whole received record of this epoch into fresh plaintext;
  // none when it is malformed, forged or a replay. Only a genuine record
  // enters the replay window.
  std::optional<std::vector<uint8_t>> open(std::span<const uint8_t> record);

 private:
  using Salt = std::array<uint8_t, 4>;
  // Seals a whole record whose header is written and whose plaintext
  // follows the room for the explicit nonce.
  bool seal_in_place(std::span<uint8_t> record, size_t plaintext_length);
  RecordProtection(AesGcm writer, Salt write_salt, AesGcm reader, Salt read_salt, uint16_t epoch,
                   uint64_t next_sequence);

  AesGcm writer_;
  Salt write_salt_;
  AesGcm reader_;
  Salt read_salt_;
  uint16_t epoch_;
  uint64_t next_sequence_;
  ReplayWindow window_;
};

}  // namespace telvo::dtls
