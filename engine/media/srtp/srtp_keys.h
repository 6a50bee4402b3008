#pragma once
// SRTP profile sizes, the split of the DTLS keying material and the RFC 3711
// key derivation (section 4.3, key derivation rate 0).
#include <array>
#include <cstdint>
#include <span>

#include "engine/common/crypto.h"
#include "engine/common/secret_bytes.h"

namespace telvo::media {

struct ProfileSizes {
  size_t master_key;
  size_t master_salt;
  size_t session_salt;
  size_t auth_key;  // 0 where the AEAD tag authenticates
  size_t tag;       // bytes the packet grows by (RTP)
};

ProfileSizes profile_sizes(SrtpProfile profile);

// The keying material's length for a profile: 2 x key + 2 x salt.
size_t keying_material_length(SrtpProfile profile);

// The master key and salt of one direction.
struct SrtpKey {
  SecretBytes master_key;
  SecretBytes master_salt;

  // Client keys take the first key and salt slots, server keys the second.
  // Keying material of the wrong length stops the process.
  static SrtpKey from_keying_material(SrtpProfile profile, std::span<const uint8_t> material, bool client_keys);
};

// Derivation labels of RFC 3711 section 4.3.1.
enum class KeyLabel : uint8_t {
  SrtpEncryption = 0,
  SrtpAuthentication = 1,
  SrtpSalt = 2,
  SrtcpEncryption = 3,
  SrtcpAuthentication = 4,
  SrtcpSalt = 5,
};

// `length` bytes of the session key for `label`, made with the provider's
// single-block AES (AES-256 for a 32-byte master key).
SecretBytes derive_session_key(const SrtpProvider& provider, const SrtpKey& key, KeyLabel label, size_t length);

// The AES counter-mode IV: SSRC and packet index placed and XORed with the
// 14-byte salt.
std::array<uint8_t, 16> srtp_aes_cm_iv(std::span<const uint8_t> salt, uint32_t ssrc, uint64_t index);

// The AEAD nonce of RFC 7714 section 8.1: SSRC, ROC and sequence number
// XORed with the 12-byte salt.
std::array<uint8_t, 12> srtp_aead_iv(std::span<const uint8_t> salt, uint32_t ssrc, uint32_t roc, uint16_t seq);

}  // namespace telvo::media
