// Known answers for the digests (FIPS 180 examples) and HMAC-SHA1 (RFC 2202).
#include "platform/dtls/digests.h"

#include <gtest/gtest.h>

#include "tests/platform/dtls/hex.h"

namespace telvo::dtls {
namespace {

using test::text_bytes;
using test::tohex;
using test::unhex;

TEST(Digests, KnownAnswers) {
  AwsLcSha1Provider sha1;
  AwsLcSha256Provider sha256;
  EXPECT_EQ(tohex(sha1.sha1(text_bytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(tohex(sha1.sha1({})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(tohex(sha256.sha256(text_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tohex(sha256.sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HmacSha1, Rfc2202Vectors) {
  struct Case {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
  };
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  const Case cases[] = {
      {std::vector<uint8_t>(20, 0x0b), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      // A key longer than the block is hashed first.
      {std::vector<uint8_t>(80, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  AwsLcSha1HmacProvider hmac;
  for (const auto& c : cases) {
    std::span<const uint8_t> one[] = {c.data};
    EXPECT_EQ(tohex(hmac.hmac_sha1(c.key, one)), c.mac);
    // Any split of the message gives the same MAC as the whole.
    for (size_t cut : {size_t{0}, size_t{1}, c.data.size() / 2, c.data.size()}) {
      std::span<const uint8_t> whole(c.data);
      std::span<const uint8_t> parts[] = {whole.first(cut), {}, whole.subspan(cut)};
      EXPECT_EQ(tohex(hmac.hmac_sha1(c.key, parts)), c.mac) << "cut at " << cut;
    }
  }
}

TEST(HmacSha1, ReusedContextTakesEachCallsKey) {
  // The per-thread context is re-keyed on every call; a call with another key
  // in between must not leak into the next result.
  AwsLcSha1HmacProvider hmac;
  auto data = unhex("dd");
  std::span<const uint8_t> parts[] = {data};
  auto a = hmac.hmac_sha1(text_bytes("key-a"), parts);
  auto empty_key = hmac.hmac_sha1({}, parts);
  EXPECT_NE(a, empty_key);
  EXPECT_EQ(hmac.hmac_sha1(text_bytes("key-a"), parts), a);
  EXPECT_EQ(tohex(hmac.hmac_sha1({}, std::span<const std::span<const uint8_t>>{})),
            "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d");  // HMAC-SHA1 with empty key and message
}

}  // namespace
}  // namespace telvo::dtls
