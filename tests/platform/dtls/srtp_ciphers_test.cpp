// Known answers for the SRTP ciphers: AES-ECB (FIPS-197 appendix C), AES-CTR
// (SP 800-38A F.5.1), AES-GCM (test cases 4 and 16 of the GCM paper by McGrew and Viega),
// plus the properties the SRTP layer relies on: reused contexts, split
// associated data, in-place operation and refused tampering.
#include "platform/dtls/srtp_ciphers.h"

#include <gtest/gtest.h>

#include "tests/platform/dtls/hex.h"

namespace telvo::dtls {
namespace {

using test::tohex;
using test::unhex;

template <size_t N>
std::span<const uint8_t, N> fixed(const std::vector<uint8_t>& v) {
  return std::span<const uint8_t, N>(v.data(), N);
}

TEST(SrtpProvider, DebugNames) {
  AwsLcSrtpProvider provider;
  std::vector<uint8_t> k16(16), k32(32);
  EXPECT_EQ(provider.debug_name(), "AwsLcSrtpProvider");
  EXPECT_EQ(provider.aes_128_cm_sha1_80(k16, true)->debug_name(), "Aes128CmSha1_80Cipher");
  EXPECT_EQ(provider.aead_aes_128_gcm(k16, true)->debug_name(), "AeadAes128GcmCipher");
  EXPECT_EQ(provider.aead_aes_256_gcm(k32, false)->debug_name(), "AeadAes256GcmCipher");
}

TEST(SrtpProvider, EcbRoundsFips197) {
  AwsLcSrtpProvider provider;
  auto plain = unhex("00112233445566778899aabbccddeeff");
  // Two blocks: each is encrypted on its own (no chaining, no padding block).
  std::vector<uint8_t> input = plain;
  input.insert(input.end(), plain.begin(), plain.end());
  std::vector<uint8_t> out(32, 0xee);
  auto k128 = unhex("000102030405060708090a0b0c0d0e0f");
  provider.srtp_aes_128_ecb_round(fixed<16>(k128), input, out);
  EXPECT_EQ(tohex(out), "69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a");
  auto k256 = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  std::vector<uint8_t> one(16);
  provider.srtp_aes_256_ecb_round(fixed<32>(k256), plain, one);
  EXPECT_EQ(tohex(one), "8ea2b7ca516745bfeafc49904b496089");
}

TEST(SrtpProvider, CounterModeKnownAnswerAndInverse) {
  AwsLcSrtpProvider provider;
  auto cipher = provider.aes_128_cm_sha1_80(unhex("2b7e151628aed2a6abf7158809cf4f3c"), true);
  auto iv = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // 37 bytes: two full blocks and a partial one, as SRTP payloads are.
  auto plain = unhex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51 30c81c46a3");
  std::vector<uint8_t> out(plain.size());
  ASSERT_TRUE(cipher->encrypt(fixed<16>(iv), plain, out).has_value());
  EXPECT_EQ(tohex(std::span(out).first(32)), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
  // Each call starts again from its own IV: the same call twice, then the
  // inverse in place, gives the input back.
  std::vector<uint8_t> again(plain.size());
  ASSERT_TRUE(cipher->encrypt(fixed<16>(iv), plain, again).has_value());
  EXPECT_EQ(again, out);
  ASSERT_TRUE(cipher->encrypt(fixed<16>(iv), out, out).has_value());
  EXPECT_EQ(out, plain);
}

struct GcmVector {
  const char* name;
  bool aes256;
  const char* key;
  const char* ciphertext;
  const char* tag;
};

void PrintTo(const GcmVector& vector, std::ostream* out) { *out << vector.name; }

constexpr const char* kGcmIv = "cafebabefacedbaddecaf888";
constexpr const char* kGcmAad = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
constexpr const char* kGcmPlain =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39";

const GcmVector kGcmVectors[] = {
    {"aes128_case4", false, "feffe9928665731c6d6a8f9467308308",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091",
     "5bc94fbc3221a5db94fae95ae7121a47"},
    {"aes256_case16", true, "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

class Gcm : public testing::TestWithParam<GcmVector> {
 protected:
  std::unique_ptr<SrtpAeadCipher> cipher() const {
    auto key = unhex(GetParam().key);
    return GetParam().aes256 ? provider_.aead_aes_256_gcm(key, true) : provider_.aead_aes_128_gcm(key, true);
  }
  AwsLcSrtpProvider provider_;
  std::vector<uint8_t> iv_ = unhex(kGcmIv);
  std::vector<uint8_t> aad_ = unhex(kGcmAad);
  std::vector<uint8_t> plain_ = unhex(kGcmPlain);
  std::string sealed_hex_ = std::string(GetParam().ciphertext) + GetParam().tag;
};

TEST_P(Gcm, SealAndOpenKnownAnswer) {
  auto c = cipher();
  std::vector<uint8_t> sealed(plain_.size() + 16);
  ASSERT_TRUE(c->encrypt(fixed<12>(iv_), aad_, plain_, sealed).has_value());
  EXPECT_EQ(tohex(sealed), sealed_hex_);

  // The associated data may come in parts (an RTP header and its extension).
  std::span<const uint8_t> aad(aad_);
  std::span<const uint8_t> parts[] = {aad.first(5), {}, aad.subspan(5)};
  std::vector<uint8_t> opened(plain_.size());
  auto length = c->decrypt(fixed<12>(iv_), parts, sealed, opened);
  ASSERT_TRUE(length.has_value()) << length.error().text;
  EXPECT_EQ(*length, plain_.size());
  EXPECT_EQ(opened, plain_);
}

TEST_P(Gcm, TamperedTagCiphertextOrAadIsRefused) {
  auto c = cipher();
  auto good = unhex(sealed_hex_);
  struct Tamper {
    const char* what;
    size_t index;  // into sealed bytes, or into aad when `in_aad`
    bool in_aad;
  };
  const Tamper tampers[] = {{"tag", good.size() - 1, false}, {"ciphertext", 3, false}, {"aad", 0, true}};
  for (const auto& t : tampers) {
    auto sealed = good;
    auto aad = aad_;
    (t.in_aad ? aad : sealed)[t.index] ^= 0x01;
    std::span<const uint8_t> parts[] = {aad};
    std::vector<uint8_t> out(plain_.size(), 0x55);
    auto result = c->decrypt(fixed<12>(iv_), parts, sealed, out);
    ASSERT_FALSE(result.has_value()) << t.what;
    EXPECT_EQ(result.error().text.rfind("AES-GCM decrypt failed: ", 0), 0u) << result.error().text;
    EXPECT_EQ(out, std::vector<uint8_t>(plain_.size(), 0)) << "unauthenticated plaintext left in the output";
  }
  // A failed open leaves the reused context fit for the next packet.
  std::span<const uint8_t> parts[] = {aad_};
  std::vector<uint8_t> out(plain_.size());
  EXPECT_TRUE(c->decrypt(fixed<12>(iv_), parts, good, out).has_value());
}

TEST_P(Gcm, ReusedContextInterleavesSealAndOpenInPlace) {
  // One cipher seals with one IV and opens with another, in place, in turn:
  // each result must match what a fresh cipher gives.
  auto c = cipher();
  auto iv2 = iv_;
  iv2[11] ^= 0xff;
  std::span<const uint8_t> parts[] = {aad_};
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> buffer = plain_;
    buffer.resize(plain_.size() + 16);
    ASSERT_TRUE(c->encrypt(fixed<12>(iv2), aad_, std::span(buffer).first(plain_.size()), buffer).has_value());
    std::vector<uint8_t> fresh(plain_.size() + 16);
    ASSERT_TRUE(cipher()->encrypt(fixed<12>(iv2), aad_, plain_, fresh).has_value());
    EXPECT_EQ(buffer, fresh);

    auto known = unhex(sealed_hex_);
    auto length = c->decrypt(fixed<12>(iv_), parts, known, known);
    ASSERT_TRUE(length.has_value());
    EXPECT_TRUE(std::equal(plain_.begin(), plain_.end(), known.begin()));
  }
}

TEST_P(Gcm, TagOnlyAndTooShortInputs) {
  auto c = cipher();
  std::vector<uint8_t> tag_only(16);
  ASSERT_TRUE(c->encrypt(fixed<12>(iv_), aad_, {}, tag_only).has_value());
  std::span<const uint8_t> parts[] = {aad_};
  auto length = c->decrypt(fixed<12>(iv_), parts, tag_only, {});
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(*length, 0u);
  // Shorter than a tag: an error, not a stop, since it is a received packet.
  auto short_input = std::span<const uint8_t>(tag_only).first(15);
  EXPECT_FALSE(c->decrypt(fixed<12>(iv_), parts, short_input, {}).has_value());
}

INSTANTIATE_TEST_SUITE_P(Vectors, Gcm, testing::ValuesIn(kGcmVectors),
                         [](const auto& vector) { return std::string(vector.param.name); });

TEST(SrtpProviderDeathTest, CallerFaultsStopTheProcess) {
  AwsLcSrtpProvider provider;
  std::vector<uint8_t> k16(16), k15(15), iv(12), aad11(11), out(32);
  EXPECT_DEATH(provider.aead_aes_128_gcm(k15, true), "valid AES-128-GCM key");
  EXPECT_DEATH(provider.aead_aes_256_gcm(k16, true), "valid AES-256-GCM key");
  EXPECT_DEATH(provider.aes_128_cm_sha1_80(k15, true), "valid key");
  auto c = provider.aead_aes_128_gcm(k16, true);
  EXPECT_DEATH((void)c->encrypt(fixed<12>(iv), aad11, k16, out), "Associated data length MUST be at least 12 octets");
}

}  // namespace
}  // namespace telvo::dtls
