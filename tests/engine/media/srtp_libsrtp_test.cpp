// Our SRTP against libsrtp2 from the same keying material: each side must
// open what the other protected.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <numeric>

#include "engine/media/srtp/srtp_context.h"
#include "tests/engine/media/test_crypto.h"

namespace telvo::media {
namespace {

// Holds one libsrtp session for a single direction, keyed from the half of the keying material
// that client_keys selects. The policy points into master, so the buffer has to be filled before
// srtp_create reads it.
struct LibSrtp {
  LibSrtp(SrtpProfile profile, std::span<const uint8_t> material, bool client_keys, srtp_ssrc_type_t direction) {
    // The function-local static makes srtp_init run once per process, although each test builds
    // two of these; later constructors check the stored result again.
    static const bool initialised = srtp_init() == srtp_err_status_ok;
    EXPECT_TRUE(initialised);
    const auto key = SrtpKey::from_keying_material(profile, material, client_keys);
    // libsrtp takes master key and salt as one buffer, key first: 16 + 14 = 30 bytes for the
    // AES-CM profile, 32 + 12 = 44 for AES-256-GCM.
    master.assign(key.master_key.begin(), key.master_key.end());
    master.insert(master.end(), key.master_salt.begin(), key.master_salt.end());
    srtp_policy_t policy;
    // Zeroing leaves the optional fields off and the next pointer null, so srtp_create sees a list
    // of one policy.
    std::memset(&policy, 0, sizeof policy);
    switch (profile) {
      case SrtpProfile::Aes128CmSha1_80:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
        break;
      case SrtpProfile::AeadAes128Gcm:
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
        break;
      case SrtpProfile::AeadAes256Gcm:
        srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
        srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
        break;
    }
    // A wildcard SSRC type lets the session take up a stream at its first packet, so no SSRC has
    // to be named here.
    policy.ssrc.type = direction;
    policy.key = master.data();
    policy.window_size = 128;
    EXPECT_EQ(srtp_create(&session, &policy), srtp_err_status_ok);
  }
  ~LibSrtp() { srtp_dealloc(session); }
  srtp_t session = nullptr;
  std::vector<uint8_t> master;
};

// Builds a version 2 header with payload type 111, timestamp 1000 and SSRC 0x01020304. The
// sequence number is big-endian, so 500 becomes 0x01, 0xF4. Payload bytes step by 7 and wrap
// modulo 256.
std::vector<uint8_t> rtp_packet(uint16_t seq, size_t payload) {
  std::vector<uint8_t> p = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq), 0, 0, 3, 0xE8,
                            0x01, 0x02, 0x03, 0x04};
  for (size_t i = 0; i < payload; ++i) p.push_back(static_cast<uint8_t>(i * 7));
  return p;
}

class AgainstLibSrtp : public ::testing::TestWithParam<SrtpProfile> {};

// The flags pair the contexts crosswise: ours_tx and their_rx use the client keys, their_tx and
// ours_rx the server keys.
TEST_P(AgainstLibSrtp, RtpBothWays) {
  const SrtpProfile profile = GetParam();
  std::vector<uint8_t> material(keying_material_length(profile));
  std::iota(material.begin(), material.end(), uint8_t{42});
  const auto crypto = test_crypto();
  SrtpContext ours_tx(crypto, profile, material, true);
  SrtpContext ours_rx(crypto, profile, material, false);
  LibSrtp their_rx(profile, material, true, ssrc_any_inbound);
  LibSrtp their_tx(profile, material, false, ssrc_any_outbound);

  for (uint16_t seq : {uint16_t{1}, uint16_t{2}, uint16_t{500}}) {
    auto plain = rtp_packet(seq, 1188);
    // Our side is given the extended number. These stay below 65536, so the rollover counter is 0,
    // which is where a new libsrtp stream starts counting too.
    auto ours = ours_tx.protect_rtp(std::span(plain).first(12), std::span(plain).subspan(12), Ssrc{0x01020304},
                                    SeqNo{seq});
    int len = static_cast<int>(ours.size());
    // libsrtp opens the packet in place and lowers len from the protected to the plain length, so
    // the result is compared from the same buffer.
    ASSERT_EQ(srtp_unprotect(their_rx.session, ours.data(), &len), srtp_err_status_ok) << seq;
    ASSERT_EQ(static_cast<size_t>(len), plain.size());
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), ours.begin()));

    std::vector<uint8_t> theirs = plain;
    // srtp_protect appends its tag in place and needs the spare room. len goes in as 1200 and
    // comes back with the tag added, and the resize then cuts the unused rest.
    theirs.resize(plain.size() + SRTP_MAX_TRAILER_LEN);
    len = static_cast<int>(plain.size());
    ASSERT_EQ(srtp_protect(their_tx.session, theirs.data(), &len), srtp_err_status_ok);
    theirs.resize(static_cast<size_t>(len));
    auto opened = ours_rx.unprotect_rtp(theirs, 12, Ssrc{0x01020304}, SeqNo{seq});
    ASSERT_TRUE(opened.has_value()) << seq;
    // Our side hands back the payload without the header, hence the comparison from byte 12.
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin() + 12, plain.end()));
  }
}

TEST_P(AgainstLibSrtp, RtcpBothWays) {
  const SrtpProfile profile = GetParam();
  std::vector<uint8_t> material(keying_material_length(profile));
  std::iota(material.begin(), material.end(), uint8_t{9});
  const auto crypto = test_crypto();
  SrtpContext ours_tx(crypto, profile, material, true);
  SrtpContext ours_rx(crypto, profile, material, false);
  LibSrtp their_rx(profile, material, true, ssrc_any_inbound);
  LibSrtp their_tx(profile, material, false, ssrc_any_outbound);

  // The length field 6 counts 32-bit words less one: 7 words are the 8 bytes here plus the 20
  // added below.
  std::vector<uint8_t> rtcp = {0x80, 200, 0, 6, 0x01, 0x02, 0x03, 0x04};
  for (uint8_t i = 0; i < 20; ++i) rtcp.push_back(i);
  // The sessions live through all rounds, so each round is sent under a new SRTCP index; a
  // repeated index would be refused as a replay.
  for (int round = 0; round < 3; ++round) {
    auto ours = ours_tx.protect_rtcp(rtcp, 1200);
    int len = static_cast<int>(ours.size());
    ASSERT_EQ(srtp_unprotect_rtcp(their_rx.session, ours.data(), &len), srtp_err_status_ok) << round;
    ASSERT_EQ(static_cast<size_t>(len), rtcp.size());
    EXPECT_TRUE(std::equal(rtcp.begin(), rtcp.end(), ours.begin()));

    std::vector<uint8_t> theirs = rtcp;
    // SRTCP adds a 4-byte word with the E bit and index besides the tag, so the room is 4 bytes
    // larger than for RTP.
    theirs.resize(rtcp.size() + SRTP_MAX_TRAILER_LEN + 4);
    len = static_cast<int>(rtcp.size());
    ASSERT_EQ(srtp_protect_rtcp(their_tx.session, theirs.data(), &len), srtp_err_status_ok);
    theirs.resize(static_cast<size_t>(len));
    auto opened = ours_rx.unprotect_rtcp(theirs);
    ASSERT_TRUE(opened.has_value()) << round;
    EXPECT_EQ(*opened, rtcp);
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, AgainstLibSrtp,
                         ::testing::Values(SrtpProfile::Aes128CmSha1_80, SrtpProfile::AeadAes128Gcm,
                                           SrtpProfile::AeadAes256Gcm));

}  // namespace
}  // namespace telvo::media
