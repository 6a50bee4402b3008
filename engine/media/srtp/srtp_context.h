#pragma once
// One direction of SRTP and SRTCP protection (RFC 3711, RFC 7714). The
// session holds one context for receiving and one for sending, made when
// DTLS exports its keying material. Received packets that are short,
// unauthentic or undecryptable are dropped (none), never errors.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/crypto.h"
#include "engine/common/ids.h"
#include "engine/common/secret_bytes.h"
#include "engine/common/seq.h"
#include "engine/media/srtp/srtcp_replay_window.h"
#include "engine/media/srtp/srtp_keys.h"

namespace telvo::media {

class SrtpContext {
 public:
  // Keying material of the wrong length for the profile stops the process.
  SrtpContext(const CryptoProvider& crypto, SrtpProfile profile, std::span<const uint8_t> keying_material,
              bool client_keys);
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  SrtpProfile profile() const { return profile_; }

  // header || encrypted payload || tag; `seq` is the sender's extended
  // sequence number (its low 48 bits are the packet index).
  std::vector<uint8_t> protect_rtp(std::span<const uint8_t> header, std::span<const uint8_t> payload, Ssrc ssrc,
                                   SeqNo seq);
  // The decrypted payload, valid until the next call on this context.
  std::optional<std::span<const uint8_t>> unprotect_rtp(std::span<const uint8_t> packet, size_t header_length,
                                                        Ssrc ssrc, SeqNo seq);

  // Encrypts a compound packet (at least 8 bytes) with the next SRTCP index.
  // The result must stay below `mtu`.
  std::vector<uint8_t> protect_rtcp(std::span<const uint8_t> compound, size_t mtu);
  // The compound packet, or none; a replayed index from the same sender is
  // dropped.
  std::optional<std::vector<uint8_t>> unprotect_rtcp(std::span<const uint8_t> packet);

  // The next SRTCP index this context will send.
  uint32_t srtcp_index() const { return srtcp_index_; }

  // For tests of the wrap: sets the next SRTCP index.
  void set_srtcp_index_for_test(uint32_t index) { srtcp_index_ = index; }

 private:
  struct Keys {
    SecretBytes salt;
    SecretBytes auth_key;  // AES-CM profile only
    std::unique_ptr<SrtpCtrCipher> ctr_encrypt, ctr_decrypt;
    std::unique_ptr<SrtpAeadCipher> aead_encrypt, aead_decrypt;
  };
  Keys make_keys(const SrtpProvider& provider, const SrtpKey& key, KeyLabel encryption, KeyLabel authentication,
                 KeyLabel salt) const;
  std::array<uint8_t, 10> tag80(const SecretBytes& key, std::span<const std::span<const uint8_t>> parts) const;
  bool is_aead() const { return profile_ != SrtpProfile::Aes128CmSha1_80; }

  SrtpProfile profile_;
  std::shared_ptr<const Sha1HmacProvider> hmac_;
  Keys srtp_;
  Keys srtcp_;
  uint32_t srtcp_index_ = 0;
  SrtcpReplayWindow srtcp_replay_;
  std::vector<uint8_t> buffer_;
};

// The SRTP tag: HMAC-SHA1-80 over buffer[0..n) and the ROC, written at
// buffer[n..n+10).
void hmac_sha1_80_append(const Sha1HmacProvider& hmac, std::span<const uint8_t> auth_key, std::span<uint8_t> buffer,
                         SeqNo seq, size_t n);
bool hmac_sha1_80_verify(const Sha1HmacProvider& hmac, std::span<const uint8_t> auth_key,
                         std::span<const uint8_t> packet_without_tag, SeqNo seq, std::span<const uint8_t> tag);

}  // namespace telvo::media
