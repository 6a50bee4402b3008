/*
 * Splits the exported keying material into master keys and salts, derives session keys from them,
 * and builds the IVs that packet protection uses. profile_sizes() is the single source of lengths:
 * both the split and the length check rely on it. Every derivation and IV starts from a salt with
 * other fields XORed in at fixed byte positions.
 */
#include "engine/media/srtp/srtp_keys.h"

#include <vector>

#include "engine/common/fatal.h"

namespace telvo::media {

ProfileSizes profile_sizes(SrtpProfile profile) {
  switch (profile) {
    case SrtpProfile::Aes128CmSha1_80: return {16, 14, 14, 20, 10};
    case SrtpProfile::AeadAes128Gcm: return {16, 12, 12, 0, 16};
    case SrtpProfile::AeadAes256Gcm: return {32, 12, 12, 0, 16};
  }
  fatal("unknown SRTP profile");
}

size_t keying_material_length(SrtpProfile profile) {
  const auto sizes = profile_sizes(profile);
  return 2 * sizes.master_key + 2 * sizes.master_salt;
}

SrtpKey SrtpKey::from_keying_material(SrtpProfile profile, std::span<const uint8_t> material, bool client_keys) {
  const auto sizes = profile_sizes(profile);
  if (material.size() != keying_material_length(profile)) {
    fatal("The KeyingMaterial provided to SrtpKey::new must be ML * 2 + SL * 2 in length");
  }
  // The layout is client key, server key, client salt, server salt. For the counter-mode profile
  // that puts the keys at 0 and 16 and the salts at 32 and 46, 60 bytes in all.
  const size_t key_at = client_keys ? 0 : sizes.master_key;
  const size_t salt_at = 2 * sizes.master_key + (client_keys ? 0 : sizes.master_salt);
  return SrtpKey{secret_copy_of(material.subspan(key_at, sizes.master_key)),
                 secret_copy_of(material.subspan(salt_at, sizes.master_salt))};
}

SecretBytes derive_session_key(const SrtpProvider& provider, const SrtpKey& key, KeyLabel label, size_t length) {
  std::array<uint8_t, 16> x{};
  const auto salt = std::span<const uint8_t>(key.master_salt);
  // A 12-byte salt leaves bytes 12 and 13 zero. Bytes 14 and 15 stay free for the block counter.
  for (size_t i = 0; i < salt.size() && i < 14; ++i) x[i] = salt[i];
  x[7] ^= static_cast<uint8_t>(label);

  // Rounded up to whole AES blocks and cut back at the end: a 20-byte authentication key takes two
  // blocks and keeps 20 of the 32 bytes.
  const size_t blocks = (length + 15) / 16;
  SecretBytes input(blocks * 16);
  SecretBytes output(blocks * 16);
  auto in = std::span<uint8_t>(input);
  for (size_t b = 0; b < blocks; ++b) {
    for (size_t i = 0; i < 16; ++i) in[b * 16 + i] = x[i];
    in[b * 16 + 14] = static_cast<uint8_t>(b >> 8);
    in[b * 16 + 15] = static_cast<uint8_t>(b);
  }
  const auto master = std::span<const uint8_t>(key.master_key);
  if (master.size() == 32) {
    provider.srtp_aes_256_ecb_round(master.first<32>(), input, output);
  } else {
    provider.srtp_aes_128_ecb_round(master.first<16>(), input, output);
  }
  return secret_copy_of(std::span<const uint8_t>(output).first(length));
}

std::array<uint8_t, 16> srtp_aes_cm_iv(std::span<const uint8_t> salt, uint32_t ssrc, uint64_t index) {
  std::array<uint8_t, 16> iv{};
  for (int i = 0; i < 4; ++i) iv[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
  // The 64-bit index covers bytes 6 to 13 and so overlaps the last two SSRC bytes, hence the XOR.
  // An index below 2^48 leaves those two unchanged. Bytes 14 and 15 stay zero for the cipher's
  // block counter.
  for (int i = 0; i < 8; ++i) iv[6 + static_cast<size_t>(i)] ^= static_cast<uint8_t>(index >> (56 - 8 * i));
  for (size_t i = 0; i < 14 && i < salt.size(); ++i) iv[i] ^= salt[i];
  return iv;
}

std::array<uint8_t, 12> srtp_aead_iv(std::span<const uint8_t> salt, uint32_t ssrc, uint32_t roc, uint16_t seq) {
  std::array<uint8_t, 12> iv{};
  for (int i = 0; i < 4; ++i) {
    iv[2 + static_cast<size_t>(i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    iv[6 + static_cast<size_t>(i)] = static_cast<uint8_t>(roc >> (24 - 8 * i));
  }
  iv[10] = static_cast<uint8_t>(seq >> 8);
  iv[11] = static_cast<uint8_t>(seq);
  for (size_t i = 0; i < 12 && i < salt.size(); ++i) iv[i] ^= salt[i];
  return iv;
}

}  // namespace telvo::media
