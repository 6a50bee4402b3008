/*
 * Encrypts and authenticates RTP and RTCP packets, and reverses both, with session keys derived
 * once in the constructor. Each path branches on the profile: counter mode encrypts and then adds
 * a truncated HMAC, while the AEAD ciphers do both in one call. RTP takes its packet index from
 * the caller's extended sequence number. SRTCP sends its index in a trailer, counted in
 * srtcp_index_ when sending and checked against srtcp_replay_ when receiving. Local failures while
 * protecting stop the process, whereas bad received packets yield none.
 */
#include "engine/media/srtp/srtp_context.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"

namespace telvo::media {

namespace {

constexpr size_t kInitialBuffer = 2015;
constexpr size_t kAeadTag = 16;
constexpr size_t kHmacTag = 10;
// Top bit of the SRTCP trailer word, set when the packet body is encrypted; the other 31 bits hold
// the index.
constexpr uint32_t kEncryptedBit = 0x80000000;

std::array<uint8_t, 4> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// The rollover counter is the part of the extended sequence number above its low 16 bits: 0x10005
// gives 1, with 5 left as the sequence number.
uint32_t roc_of(SeqNo seq) { return static_cast<uint32_t>(seq.value >> 16); }

uint32_t read_be32(std::span<const uint8_t> at) { return load_be32(at.first<4>()); }

// Splitting the index across the ROC and sequence fields puts it big-endian in the nonce's last
// four bytes. Index 0x12345 becomes ROC 1 and sequence 0x2345.
std::array<uint8_t, 12> srtcp_aead_iv(std::span<const uint8_t> salt, uint32_t ssrc, uint32_t index) {
  return srtp_aead_iv(salt, ssrc, index >> 16, static_cast<uint16_t>(index));
}

}  // namespace

// The ROC is hashed after the packet but never written to it, so both ends must agree on it for
// the tag to match. The MAC is finished before the tag bytes are written behind the input in the
// same buffer.
void hmac_sha1_80_append(const Sha1HmacProvider& hmac, std::span<const uint8_t> auth_key, std::span<uint8_t> buffer,
                         SeqNo seq, size_t n) {
  fatal_unless(buffer.size() >= n + kHmacTag, "SRTP tag buffer too short");
  const auto roc = be32(roc_of(seq));
  const std::span<const uint8_t> parts[] = {buffer.first(n), roc};
  const auto mac = hmac.hmac_sha1(auth_key, parts);
  std::copy_n(mac.begin(), kHmacTag, buffer.begin() + static_cast<ptrdiff_t>(n));
}

bool hmac_sha1_80_verify(const Sha1HmacProvider& hmac, std::span<const uint8_t> auth_key,
                         std::span<const uint8_t> packet_without_tag, SeqNo seq, std::span<const uint8_t> tag) {
  const auto roc = be32(roc_of(seq));
  const std::span<const uint8_t> parts[] = {packet_without_tag, roc};
  const auto mac = hmac.hmac_sha1(auth_key, parts);
  // Only the first 10 of the 20 HMAC bytes are compared, in constant time so that timing does not
  // reveal how many matched.
  return constant_time_equal(std::span<const uint8_t>(mac).first(kHmacTag), tag);
}

SrtpContext::SrtpContext(const CryptoProvider& crypto, SrtpProfile profile, std::span<const uint8_t> keying_material,
                         bool client_keys)
    : profile_(profile), hmac_(crypto.sha1_hmac), buffer_(kInitialBuffer) {
  const SrtpKey key = SrtpKey::from_keying_material(profile, keying_material, client_keys);
  // RTP and RTCP get separate keys from the same master key, because each call passes its own
  // labels. make_keys() reads profile_, which is already set by the initializer list.
  srtp_ = make_keys(*crypto.srtp, key, KeyLabel::SrtpEncryption, KeyLabel::SrtpAuthentication, KeyLabel::SrtpSalt);
  srtcp_ = make_keys(*crypto.srtp, key, KeyLabel::SrtcpEncryption, KeyLabel::SrtcpAuthentication, KeyLabel::SrtcpSalt);
}

SrtpContext::Keys SrtpContext::make_keys(const SrtpProvider& provider, const SrtpKey& key, KeyLabel encryption,
                                         KeyLabel authentication, KeyLabel salt) const {
  const auto sizes = profile_sizes(profile_);
  Keys keys;
  // The encryption key lives only in this function and goes into the ciphers; the salt is kept
  // because every IV needs it. auth_key is filled in for the counter-mode profile alone and stays
  // empty for AEAD.
  const SecretBytes enc = derive_session_key(provider, key, encryption, sizes.master_key);
  keys.salt = derive_session_key(provider, key, salt, sizes.session_salt);
  switch (profile_) {
    case SrtpProfile::Aes128CmSha1_80:
      keys.auth_key = derive_session_key(provider, key, authentication, sizes.auth_key);
      keys.ctr_encrypt = provider.aes_128_cm_sha1_80(enc, true);
      keys.ctr_decrypt = provider.aes_128_cm_sha1_80(enc, false);
      break;
    case SrtpProfile::AeadAes128Gcm:
      keys.aead_encrypt = provider.aead_aes_128_gcm(enc, true);
      keys.aead_decrypt = provider.aead_aes_128_gcm(enc, false);
      break;
    case SrtpProfile::AeadAes256Gcm:
      keys.aead_encrypt = provider.aead_aes_256_gcm(enc, true);
      keys.aead_decrypt = provider.aead_aes_256_gcm(enc, false);
      break;
  }
  return keys;
}

std::array<uint8_t, 10> SrtpContext::tag80(const SecretBytes& key,
                                           std::span<const std::span<const uint8_t>> parts) const {
  const auto mac = hmac_->hmac_sha1(key, parts);
  std::array<uint8_t, 10> tag;
  std::copy_n(mac.begin(), kHmacTag, tag.begin());
  return tag;
}

std::vector<uint8_t> SrtpContext::protect_rtp(std::span<const uint8_t> header, std::span<const uint8_t> payload,
                                              Ssrc ssrc, SeqNo seq) {
  const size_t tag = profile_sizes(profile_).tag;
  std::vector<uint8_t> out(header.size() + payload.size() + tag);
  std::copy(header.begin(), header.end(), out.begin());
  // The body has room for the ciphertext and the tag. AEAD fills all of it, while counter mode
  // fills the payload part and leaves the tag to the HMAC, which must run afterwards because it
  // covers the ciphertext.
  auto body = std::span<uint8_t>(out).subspan(header.size());
  if (!is_aead()) {
    const auto iv = srtp_aes_cm_iv(srtp_.salt, ssrc.value, seq.value);
    fatal_unless(srtp_.ctr_encrypt->encrypt(iv, payload, body.first(payload.size())).has_value(), "rtp encrypt");
    hmac_sha1_80_append(*hmac_, srtp_.auth_key, out, seq, header.size() + payload.size());
  } else {
    const auto iv = srtp_aead_iv(srtp_.salt, ssrc.value, roc_of(seq), seq.wire());
    fatal_unless(srtp_.aead_encrypt->encrypt(iv, header, payload, body).has_value(), "rtp encrypt");
  }
  return out;
}

std::optional<std::span<const uint8_t>> SrtpContext::unprotect_rtp(std::span<const uint8_t> packet,
                                                                   size_t header_length, Ssrc ssrc, SeqNo seq) {
  const size_t tag = profile_sizes(profile_).tag;
  // Without this check the subtraction below would wrap. A 12-byte header with a 10-byte tag needs
  // at least 22 bytes, and exactly 22 gives an empty payload.
  if (packet.size() < header_length + tag) return std::nullopt;
  const auto header = packet.first(header_length);
  const size_t plain_length = packet.size() - header_length - tag;
  // The buffer only grows and is reused between calls, which is why the returned span does not
  // outlive the next one.
  if (buffer_.size() < plain_length) buffer_.resize(plain_length);
  if (!is_aead()) {
    const auto authenticated = packet.first(packet.size() - tag);
    // The tag is checked over the ciphertext before anything is decrypted, so a packet that fails
    // leaves no plaintext behind.
    if (!hmac_sha1_80_verify(*hmac_, srtp_.auth_key, authenticated, seq, packet.last(tag))) {
      return std::nullopt;
    }
    const auto iv = srtp_aes_cm_iv(srtp_.salt, ssrc.value, seq.value);
    // Counter mode XORs the same keystream in both directions, so encrypt() on this cipher also
    // decrypts.
    if (!srtp_.ctr_decrypt->encrypt(iv, authenticated.subspan(header_length), std::span(buffer_).first(plain_length))) {
      return std::nullopt;
    }
  } else {
    const auto iv = srtp_aead_iv(srtp_.salt, ssrc.value, roc_of(seq), seq.wire());
    const std::span<const uint8_t> aad[] = {header};
    auto opened = srtp_.aead_decrypt->decrypt(iv, aad, packet.subspan(header_length), buffer_);
    if (!opened) return std::nullopt;
  }
  return std::span<const uint8_t>(buffer_).first(plain_length);
}

std::vector<uint8_t> SrtpContext::protect_rtcp(std::span<const uint8_t> compound, size_t mtu) {
  fatal_unless(compound.size() >= 8, "SRTCP needs the first header and the sender SSRC");
  // The index is taken before the counter moves on, so consecutive packets get different IVs.
  const uint32_t index = srtcp_index_;
  srtcp_index_ = (index + 1) & 0x7FFFFFFF;  // the index is 31 bits
  const auto trailer = be32(index | kEncryptedBit);
  const uint32_t ssrc = read_be32(compound.subspan(4));
  const auto head = compound.first(8);
  const auto rest = compound.subspan(8);

  std::vector<uint8_t> out;
  if (!is_aead()) {
    out.resize(compound.size() + 4 + kHmacTag);
    std::copy(head.begin(), head.end(), out.begin());
    const auto iv = srtp_aes_cm_iv(srtcp_.salt, ssrc, index);
    fatal_unless(srtcp_.ctr_encrypt->encrypt(iv, rest, std::span(out).subspan(8, rest.size())).has_value(),
                 "rtcp encrypt");
    std::copy(trailer.begin(), trailer.end(), out.begin() + static_cast<ptrdiff_t>(compound.size()));
    // The tag covers the trailer too, so the trailer must be in place before this point. A
    // 100-byte compound packet grows to 114 bytes here and to 120 with AEAD.
    const std::span<const uint8_t> parts[] = {std::span(out).first(compound.size() + 4)};
    const auto tag = tag80(srtcp_.auth_key, parts);
    std::copy(tag.begin(), tag.end(), out.end() - kHmacTag);
  } else {
    out.resize(compound.size() + kAeadTag + 4);
    std::copy(head.begin(), head.end(), out.begin());
    // The additional data is the 8 clear header bytes followed by the trailer. The trailer travels
    // in the clear after the tag, and this is what authenticates it.
    std::array<uint8_t, 12> aad;
    std::copy(head.begin(), head.end(), aad.begin());
    std::copy(trailer.begin(), trailer.end(), aad.begin() + 8);
    const auto iv = srtcp_aead_iv(srtcp_.salt, ssrc, index);
    fatal_unless(srtcp_.aead_encrypt->encrypt(iv, aad, rest, std::span(out).subspan(8, rest.size() + kAeadTag))
                     .has_value(),
                 "rtcp encrypt");
    std::copy(trailer.begin(), trailer.end(), out.end() - 4);
  }
  // The bound is strict: a result of exactly mtu bytes also stops the process.
  fatal_unless(out.size() < mtu, "Encrypted SRTCP should be less than MTU");
  return out;
}

std::optional<std::vector<uint8_t>> SrtpContext::unprotect_rtcp(std::span<const uint8_t> packet) {
  // Header, trailer and tag give a minimum of 28 bytes for AEAD and 22 for HMAC, so none of the
  // subtractions below can wrap.
  const size_t minimum = is_aead() ? 8 + 4 + kAeadTag : 8 + 4 + kHmacTag;
  if (packet.size() < minimum) return std::nullopt;
  const uint32_t ssrc = read_be32(packet.subspan(4));

  if (!is_aead()) {
    const auto authenticated = packet.first(packet.size() - kHmacTag);
    const uint32_t trailer = read_be32(authenticated.last(4));
    const uint32_t index = trailer & 0x7FFFFFFF;
    // Replays are rejected before the cost of a MAC. The index is still unauthenticated at this
    // point, so it is only looked up and not recorded.
    if (!srtcp_replay_.is_new(ssrc, index)) return std::nullopt;
    const std::span<const uint8_t> parts[] = {authenticated};
    const auto tag = tag80(srtcp_.auth_key, parts);
    if (!constant_time_equal(tag, packet.last(kHmacTag))) return std::nullopt;
    const auto body = authenticated.first(authenticated.size() - 4);
    // Starting from a full copy keeps the clear header, and gives the right result as it stands
    // when the encrypted bit is off.
    std::vector<uint8_t> out(body.begin(), body.end());
    if (trailer & kEncryptedBit) {
      const auto iv = srtp_aes_cm_iv(srtcp_.salt, ssrc, index);
      if (!srtcp_.ctr_decrypt->encrypt(iv, body.subspan(8), std::span(out).subspan(8))) return std::nullopt;
    }
    // Recorded only once the tag and the decryption have both succeeded. Otherwise an
    // unauthenticated packet with a high index could move the window forward and shut out genuine
    // ones.
    srtcp_replay_.accept(ssrc, index);
    return out;
  }

  const uint32_t trailer = read_be32(packet.last(4));
  const uint32_t index = trailer & 0x7FFFFFFF;
  if (!srtcp_replay_.is_new(ssrc, index)) return std::nullopt;
  const auto trailer_bytes = packet.last(4);
  const auto iv = srtcp_aead_iv(srtcp_.salt, ssrc, index);
  const auto sealed = packet.first(packet.size() - 4);
  std::vector<uint8_t> out;
  if (trailer & kEncryptedBit) {
    const std::span<const uint8_t> aad[] = {packet.first(8), trailer_bytes};
    std::vector<uint8_t> plain(sealed.size() - 8 - kAeadTag);
    if (!srtcp_.aead_decrypt->decrypt(iv, aad, sealed.subspan(8), plain)) return std::nullopt;
    out.assign(packet.begin(), packet.begin() + 8);
    out.insert(out.end(), plain.begin(), plain.end());
  } else {
    // Nothing is encrypted: the tag authenticates everything before it.
    const auto clear = sealed.first(sealed.size() - kAeadTag);
    const std::span<const uint8_t> aad[] = {clear, trailer_bytes};
    // Decryption has no plaintext to write here; the array only gives the empty output span a real
    // address.
    std::array<uint8_t, 1> none{};
    if (!srtcp_.aead_decrypt->decrypt(iv, aad, sealed.last(kAeadTag), std::span(none).first(0))) return std::nullopt;
    out.assign(clear.begin(), clear.end());
  }
  srtcp_replay_.accept(ssrc, index);
  return out;
}

}  // namespace telvo::media
