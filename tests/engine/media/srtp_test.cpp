/*
 * Checks the SRTP code on its own, from key slicing through session key derivation and IVs to
 * whole packets. Most packet tests protect with one context and open with another that holds the
 * same keys, then damage the packet or its parameters and expect an empty result. RTP calls are
 * told the extended sequence number by the caller, while SRTCP carries its own index, which the
 * sender advances and the receiver checks for replay. The loops over kProfiles cover the differing
 * tag sizes and trailer positions.
 */
#include "engine/media/srtp/srtp_context.h"

#include <gtest/gtest.h>

#include <numeric>

#include "tests/engine/media/test_crypto.h"

namespace telvo::media {
namespace {

// Reads two digits per byte; an odd digit at the end is ignored.
std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Each byte equals start plus its offset, so a slice taken at offset k must equal counting(n, k),
// which makes slicing errors visible. Values wrap after 255, as in the 1000-byte payload.
std::vector<uint8_t> counting(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> out(n);
  std::iota(out.begin(), out.end(), start);
  return out;
}

template <class Bytes>
std::vector<uint8_t> span_vec(const Bytes& s) {
  return {s.begin(), s.end()};
}

const SrtpProfile kProfiles[] = {SrtpProfile::Aes128CmSha1_80, SrtpProfile::AeadAes128Gcm,
                                 SrtpProfile::AeadAes256Gcm};

// The material is laid out as client key, server key, client salt, server salt. For the first
// profile that is 16 + 16 + 14 + 14 = 60 bytes, so the client salt starts at 32 and the server
// salt at 46.
TEST(SrtpKeys, KeyingMaterialSlices) {
  const auto material = counting(60);
  auto client = SrtpKey::from_keying_material(SrtpProfile::Aes128CmSha1_80, material, true);
  auto server = SrtpKey::from_keying_material(SrtpProfile::Aes128CmSha1_80, material, false);
  EXPECT_EQ(span_vec(client.master_key), counting(16, 0));
  EXPECT_EQ(span_vec(client.master_salt), counting(14, 32));
  EXPECT_EQ(span_vec(server.master_key), counting(16, 16));
  EXPECT_EQ(span_vec(server.master_salt), counting(14, 46));

  // With 32-byte keys and 12-byte salts the total is 88, and the salts start at 64 and 76.
  const auto big = counting(88);
  auto c256 = SrtpKey::from_keying_material(SrtpProfile::AeadAes256Gcm, big, true);
  auto s256 = SrtpKey::from_keying_material(SrtpProfile::AeadAes256Gcm, big, false);
  EXPECT_EQ(span_vec(c256.master_key), counting(32, 0));
  EXPECT_EQ(span_vec(s256.master_key), counting(32, 32));
  EXPECT_EQ(span_vec(c256.master_salt), counting(12, 64));
  EXPECT_EQ(span_vec(s256.master_salt), counting(12, 76));
  EXPECT_EQ(keying_material_length(SrtpProfile::AeadAes128Gcm), 56u);
  // The 60 bytes above do not fit this profile, which wants exactly 56, and a wrong length ends
  // the process. The message is matched as a regular expression, so its * and + are escaped.
  EXPECT_DEATH((void)SrtpKey::from_keying_material(SrtpProfile::AeadAes128Gcm, material, true),
               "The KeyingMaterial provided to SrtpKey::new must be ML \\* 2 \\+ SL \\* 2 in length");
}

// The label alone separates the three keys, as master key and salt stay the same. The last
// argument sets the output length: 14 bytes stop short of one AES block and 20 run into a second.
TEST(SrtpKeys, Rfc3711AppendixB3Derivation) {
  const auto crypto = test_crypto();
  SrtpKey key{secret_copy_of(hex("E1D1A04BBDFB00F95C07463AF37BB78B")), secret_copy_of(hex("0EB2707EA35468358F911A90FB10"))};
  EXPECT_EQ(span_vec(derive_session_key(*crypto.srtp, key, KeyLabel::SrtpEncryption, 16)),
            hex("C61E7A93744F39EE10734AFE3FF7A087"));
  EXPECT_EQ(span_vec(derive_session_key(*crypto.srtp, key, KeyLabel::SrtpSalt, 14)),
            hex("30CBBC08863D8C85D49DB34A9AE1"));
  EXPECT_EQ(span_vec(derive_session_key(*crypto.srtp, key, KeyLabel::SrtpAuthentication, 20)),
            hex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"));
}

// The counter-mode IV puts the SSRC at bytes 4 to 7 and the 48-bit packet index at 8 to 13, then
// XORs in the salt. The last two bytes stay zero for the block counter.
TEST(SrtpKeys, Ivs) {
  const auto salt14 = counting(14, 1);
  const auto iv = srtp_aes_cm_iv(salt14, 0x11223344, 0x0000AABBCCDDEEFFULL);
  std::array<uint8_t, 16> expected{};
  const uint8_t placed[16] = {0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0};
  // The 14-byte salt lines up with the front: byte 4 is 0x11 ^ 5 = 0x14, and bytes 14 and 15 are
  // left as they are.
  for (size_t i = 0; i < 16; ++i) expected[i] = static_cast<uint8_t>(placed[i] ^ (i < 14 ? salt14[i] : 0));
  EXPECT_EQ(iv, expected);

  const auto salt12 = counting(12, 100);
  const auto nonce = srtp_aead_iv(salt12, 0x01020304, 0x05060708, 0x090A);
  // The AEAD nonce is two zero bytes, SSRC, rollover counter and sequence number, XORed with the
  // whole salt: byte 2 is 1 ^ 102 = 103.
  const uint8_t form[12] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(nonce[i], form[i] ^ salt12[i]) << i;
}

// Both contexts take the client keys, so rx opens what tx protects. Members are initialised in
// declaration order, so material and crypto must stay ahead of tx and rx.
struct Pair {
  explicit Pair(SrtpProfile profile)
      : material(counting(keying_material_length(profile), 7)),
        crypto(test_crypto()),
        tx(crypto, profile, material, true),
        rx(crypto, profile, material, true) {}
  std::vector<uint8_t> material;
  CryptoProvider crypto;
  SrtpContext tx;
  SrtpContext rx;
};

// A 12-byte RTP header with the given sequence number.
std::vector<uint8_t> rtp_header(uint16_t seq) {
  return {0x80, 96, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 0, 1, 0xCA, 0xFE, 0xBA, 0xBE};
}

TEST(SrtpContext, RtpRoundTripGrowthAndTamper) {
  for (auto profile : kProfiles) {
    Pair p(profile);
    // The growth is the tag alone: 10 bytes of truncated HMAC-SHA1 or 16 bytes of GCM tag.
    const size_t growth = profile == SrtpProfile::Aes128CmSha1_80 ? 10 : 16;
    const auto header = rtp_header(7);
    const auto payload = counting(1000);
    // The value is 3 * 65536 + 7 = 196615. The header carries just the 7, so both sides must be
    // told the upper bits.
    const SeqNo seq{(uint64_t{3} << 16) | 7};  // a rollover counter above 0
    auto packet = p.tx.protect_rtp(header, payload, Ssrc{0xCAFEBABE}, seq);
    ASSERT_EQ(packet.size(), header.size() + payload.size() + growth);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), packet.begin()));
    auto plain = p.rx.unprotect_rtp(packet, header.size(), Ssrc{0xCAFEBABE}, seq);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(span_vec(*plain), payload);

    auto flipped = packet;
    flipped.back() ^= 0x01;
    EXPECT_FALSE(p.rx.unprotect_rtp(flipped, header.size(), Ssrc{0xCAFEBABE}, seq).has_value());
    EXPECT_FALSE(p.rx.unprotect_rtp(packet, header.size(), Ssrc{0xCAFEBABE}, SeqNo{7}).has_value());  // wrong ROC
    auto other_ssrc = packet;
    other_ssrc[11] ^= 0x01;  // the header's SSRC is authenticated with it
    EXPECT_FALSE(p.rx.unprotect_rtp(other_ssrc, header.size(), Ssrc{0xCAFEBABF}, seq).has_value());
    // One byte less than header plus tag, 21 or 27 bytes, cannot hold a packet and has to be
    // refused before any length is subtracted.
    EXPECT_FALSE(p.rx.unprotect_rtp(std::span(packet).first(header.size() + growth - 1), header.size(),
                                    Ssrc{0xCAFEBABE}, seq)
                     .has_value());
    // This reuses a sequence number that was already opened, and it still opens: the RTP calls
    // keep no replay state. An empty payload gives a present but empty result, distinct from a
    // failure.
    auto empty = p.tx.protect_rtp(header, {}, Ssrc{0xCAFEBABE}, seq);
    ASSERT_EQ(empty.size(), header.size() + growth);
    EXPECT_EQ(p.rx.unprotect_rtp(empty, header.size(), Ssrc{0xCAFEBABE}, seq)->size(), 0u);
  }
}

// One material feeds both contexts, but the flag picks different halves, so the tag made with the
// client key does not verify under the server key.
TEST(SrtpContext, ServerKeysDoNotOpenClientPackets) {
  const auto material = counting(60, 1);
  const auto crypto = test_crypto();
  SrtpContext client(crypto, SrtpProfile::Aes128CmSha1_80, material, true);
  SrtpContext server(crypto, SrtpProfile::Aes128CmSha1_80, material, false);
  const auto header = rtp_header(1);
  auto packet = client.protect_rtp(header, counting(50), Ssrc{1}, SeqNo{1});
  EXPECT_FALSE(server.unprotect_rtp(packet, header.size(), Ssrc{1}, SeqNo{1}).has_value());
}

// A receiver report: header and sender SSRC, then one report block.
std::vector<uint8_t> rtcp_compound() {
  // The length field 7 means 8 words, which is 32 bytes: these 8 and the 24 added below.
  std::vector<uint8_t> rr = {0x81, 201, 0, 7, 0x12, 0x34, 0x56, 0x78};
  for (uint8_t i = 0; i < 24; ++i) rr.push_back(i);
  return rr;
}

TEST(SrtpContext, RtcpRoundTripIndexAndReplay) {
  for (auto profile : kProfiles) {
    Pair p(profile);
    // SRTCP grows by the tag and a 4-byte trailer: 10 + 4 or 16 + 4.
    const size_t growth = profile == SrtpProfile::Aes128CmSha1_80 ? 14 : 20;
    const auto rtcp = rtcp_compound();
    auto first = p.tx.protect_rtcp(rtcp, 1200);
    ASSERT_EQ(first.size(), rtcp.size() + growth);
    // The trailer carries index 0 with the E bit.
    const size_t trailer_at = profile == SrtpProfile::Aes128CmSha1_80 ? first.size() - 14 : first.size() - 4;
    // The HMAC profile puts the trailer before the tag, at 32 of 46 bytes; the GCM profiles put it
    // last, at 48 of 52.
    EXPECT_EQ(std::vector<uint8_t>(first.begin() + static_cast<ptrdiff_t>(trailer_at),
                                   first.begin() + static_cast<ptrdiff_t>(trailer_at) + 4),
              (std::vector<uint8_t>{0x80, 0, 0, 0}));
    // The index reported is the one the next packet will use.
    EXPECT_EQ(p.tx.srtcp_index(), 1u);
    auto opened = p.rx.unprotect_rtcp(first);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, rtcp);
    EXPECT_FALSE(p.rx.unprotect_rtcp(first).has_value()) << "replayed SRTCP must be dropped";
    auto second = p.tx.protect_rtcp(rtcp, 1200);
    EXPECT_TRUE(p.rx.unprotect_rtcp(second).has_value());

    // This packet has an index rx has not seen, so the refusal comes from the changed byte and not
    // from the replay check. Byte 10 lies behind the 8 bytes of header and sender SSRC.
    auto flipped = p.tx.protect_rtcp(rtcp, 1200);
    flipped[10] ^= 0x40;
    EXPECT_FALSE(p.rx.unprotect_rtcp(flipped).has_value());
    // The least is 8 bytes of header and SSRC plus trailer and tag: 8 + 14 = 22 or 8 + 20 = 28.
    const size_t minimum = profile == SrtpProfile::Aes128CmSha1_80 ? 22 : 28;
    EXPECT_FALSE(p.rx.unprotect_rtcp(std::vector<uint8_t>(minimum - 1, 0)).has_value());

    // The largest index is used once and then wraps to 0; running on to 0x80000000 would reach the
    // E bit.
    p.tx.set_srtcp_index_for_test(0x7FFFFFFF);
    (void)p.tx.protect_rtcp(rtcp, 1200);
    EXPECT_EQ(p.tx.srtcp_index(), 0u) << "the index is 31 bits";
    // A result exactly as large as the MTU is already refused: 32 + 14 = 46 bytes against a limit
    // of 46.
    EXPECT_DEATH((void)p.tx.protect_rtcp(rtcp, rtcp.size() + growth), "Encrypted SRTCP should be less than MTU");
  }
}

TEST(SrtpContext, UnencryptedSrtcpWithAValidTagIsPlainRtcp) {
  Pair p(SrtpProfile::Aes128CmSha1_80);
  // Build an E-clear packet by hand: RTCP, trailer without E bit, tag.
  const auto rtcp = rtcp_compound();
  const auto srtcp_key = SrtpKey::from_keying_material(SrtpProfile::Aes128CmSha1_80, p.material, true);
  // The tag needs the same SRTCP authentication key that rx derives, hence the derivation from the
  // pair's material and the SRTCP label.
  const auto auth = derive_session_key(*p.crypto.srtp, srtcp_key, KeyLabel::SrtcpAuthentication, 20);
  std::vector<uint8_t> packet = rtcp;
  for (uint8_t b : {0, 0, 0, 5}) packet.push_back(b);
  // The tag covers the RTCP bytes and the trailer with index 5, and the first 10 of its 20 bytes
  // are sent.
  const std::span<const uint8_t> parts[] = {packet};
  const auto mac = p.crypto.sha1_hmac->hmac_sha1(auth, parts);
  packet.insert(packet.end(), mac.begin(), mac.begin() + 10);
  auto opened = p.rx.unprotect_rtcp(packet);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, rtcp);
}

// is_new asks without recording, and accept records. A receiver can therefore test an index first
// and mark it once the packet has been authenticated.
TEST(SrtcpReplayWindow, WindowEdges) {
  SrtcpReplayWindow w;
  EXPECT_TRUE(w.is_new(1, 500));
  w.accept(1, 500);
  EXPECT_FALSE(w.is_new(1, 500));
  EXPECT_TRUE(w.is_new(1, 499));
  EXPECT_TRUE(w.is_new(2, 500));  // per sender
  // The newest is now 700, so 500 is 200 behind and too old to judge, while 600 is 100 behind and
  // still inside the window.
  w.accept(1, 700);
  EXPECT_FALSE(w.is_new(1, 500));  // now older than the window
  EXPECT_TRUE(w.is_new(1, 600));
  w.accept(1, 600);
  EXPECT_FALSE(w.is_new(1, 600));
  // Ahead and behind are told apart modulo 2^31, so the test climbs in two steps. A direct jump
  // from 700 to 0x7FFFFFFF would count as 701 behind.
  w.accept(1, 0x40000000);  // less than half the index space ahead
  w.accept(1, 0x7FFFFFFF);
  w.accept(1, 0);  // wraps forward
  EXPECT_FALSE(w.is_new(1, 0x7FFFFFFF));
  EXPECT_TRUE(w.is_new(1, 1));
}

}  // namespace
}  // namespace telvo::media
