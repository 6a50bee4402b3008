// The record mode of AesGcm against its general seal and open: the same
// bytes for every nonce, whether the context already holds the next IV
// (consecutive records), must be given a new one (a gap, another salt), or
// was used the other way or by the general calls in between.
#include "platform/dtls/aes_gcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace telvo::dtls {
namespace {

using Nonce = std::array<uint8_t, AesGcm::kNonceLength>;
using Aad = std::array<uint8_t, AesGcm::kRecordAadLength>;
constexpr size_t kExplicit = AesGcm::kExplicitNonceLength;
constexpr size_t kTag = AesGcm::kTagLength;
// The twelve bytes not listed are zero. Every context in these tests uses this key, which is what
// makes their output comparable.
const std::array<uint8_t, 16> kKey{0x10, 0x32, 0x54, 0x76};

// Puts the salt and three fixed bytes first, then writes the counter big-endian into the tail, so
// counter 0x102 ends in 01 02.
Nonce nonce_of(uint8_t salt, uint64_t counter) {
  Nonce n{salt, 0x5a, 0x5a, 0x5a};
  for (size_t i = 0; i < kExplicit; ++i) n[n.size() - 1 - i] = static_cast<uint8_t>(counter >> (8 * i));
  return n;
}

// Lays out the additional data of a DTLS 1.2 record: eight bytes of epoch and sequence, the
// application data type, the version, and the plaintext length without nonce or tag. A length of
// 100 ends in 00 64.
Aad aad_of(uint64_t counter, size_t plaintext) {
  Aad aad{};
  for (size_t i = 0; i < 8; ++i) aad[7 - i] = static_cast<uint8_t>(counter >> (8 * i));
  aad[8] = 23;
  aad[9] = 0xfe;
  aad[10] = 0xfd;
  aad[11] = static_cast<uint8_t>(plaintext >> 8);
  aad[12] = static_cast<uint8_t>(plaintext);
  return aad;
}

// Lengths run from 100 to 136 with the counter, so both whole and partial AES blocks occur.
// Counter 1 gives 101 bytes starting at 31.
std::vector<uint8_t> plaintext_of(uint64_t counter) {
  std::vector<uint8_t> p(100 + counter % 37);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(counter * 31 + i);
  return p;
}

struct Record {
  Nonce nonce;
  Aad aad;
  std::vector<uint8_t> plaintext;
  std::vector<uint8_t> body;  // explicit nonce, ciphertext, tag
};

// Builds the body in place as explicit nonce, plaintext and room for the tag, then seals over it.
// The plaintext is kept apart because sealing overwrites the copy in the body.
Record seal_with(AesGcm& gcm, uint8_t salt, uint64_t counter) {
  Record r{nonce_of(salt, counter), {}, plaintext_of(counter), {}};
  // Set after the plaintext exists, since its length is part of the authenticated data.
  r.aad = aad_of(counter, r.plaintext.size());
  r.body.assign(kExplicit, 0);
  std::copy_n(r.nonce.end() - kExplicit, kExplicit, r.body.begin());
  r.body.insert(r.body.end(), r.plaintext.begin(), r.plaintext.end());
  r.body.resize(r.body.size() + kTag);
  EXPECT_TRUE(gcm.seal_record(r.nonce, r.aad, r.body));
  return r;
}

TEST(AesGcm, RecordSealMatchesTheGeneralSealWhateverCameBefore) {
  enum class Before { Nothing, GeneralSeal, GeneralOpen, RecordOpen };
  struct Step {
    uint8_t salt;
    uint64_t counter;
    Before before;
  };
  // Consecutive counters include carries, at 0xff to 0x100 and again at 48 bits. Counter 7 steps
  // backwards, while 8 and 9 follow on by number but change the salt, so a context that compared
  // counters alone would seal them under the wrong nonce.
  const Step steps[] = {
      {1, 1, Before::Nothing},     {1, 2, Before::Nothing},    {1, 3, Before::Nothing},
      {1, 0xff, Before::Nothing},  {1, 0x100, Before::Nothing}, {1, 0x101, Before::GeneralSeal},
      {1, 0x102, Before::Nothing}, {1, 0x103, Before::GeneralOpen}, {1, 0x104, Before::RecordOpen},
      {1, 7, Before::Nothing},     {2, 8, Before::Nothing},    {1, 9, Before::Nothing},
      {1, 0xffffffffffff, Before::Nothing}, {1, 0x1000000000000, Before::Nothing},
  };
  AesGcm writer = AesGcm::aes_128(kKey, "key");
  AesGcm reference = AesGcm::aes_128(kKey, "key");
  // Sealed by the other context, so the writer still starts its first step unused.
  const Record first = seal_with(reference, 1, 1);
  for (const auto& step : steps) {
    const auto where = ::testing::Message() << "counter " << step.counter;
    std::vector<uint8_t> scratch(first.body.size());
    switch (step.before) {
      case Before::Nothing:
        break;
      case Before::GeneralSeal:
        ASSERT_TRUE(writer.seal(first.nonce, first.aad, first.plaintext, scratch)) << where;
        break;
      case Before::GeneralOpen: {
        const std::span<const uint8_t> parts[] = {first.aad};
        // The general open takes ciphertext and tag only, so the explicit nonce in front is
        // skipped.
        ASSERT_TRUE(writer.open(first.nonce, parts, std::span(first.body).subspan(kExplicit), scratch)) << where;
        break;
      }
      case Before::RecordOpen:
        // What a reseal does: open a record of the same key, then seal anew.
        scratch = first.body;
        ASSERT_TRUE(writer.open_record(first.nonce, first.aad, scratch)) << where;
        break;
    }
    const Record sealed = seal_with(writer, step.salt, step.counter);
    // The general seal's output has no explicit nonce, hence the separate check of the prefix and
    // the offset in the comparison below.
    std::vector<uint8_t> expected(sealed.plaintext.size() + kTag);
    ASSERT_TRUE(reference.seal(sealed.nonce, sealed.aad, sealed.plaintext, expected)) << where;
    EXPECT_TRUE(std::equal(sealed.body.begin(), sealed.body.begin() + kExplicit, sealed.nonce.end() - kExplicit))
        << where;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sealed.body.begin() + kExplicit)) << where;
  }
}

TEST(AesGcm, RecordOpenTakesAnyOrderAndSaltAndRefusesForgery) {
  AesGcm writer = AesGcm::aes_128(kKey, "key");
  AesGcm reader = AesGcm::aes_128(kKey, "key");
  std::vector<Record> records;
  for (uint64_t counter : {1, 2, 3, 4}) records.push_back(seal_with(writer, 1, counter));
  records.push_back(seal_with(writer, 2, 5));  // another salt
  struct Open {
    size_t record;
    bool forge;
  };
  // Indexes into the records, not counters: 3 skips one, 4 changes the salt, and 2 is tried forged
  // before it is opened intact, which shows that a refusal does not spoil the context. Opening 0
  // and 4 again succeeds because replay is not judged at this level.
  const Open opens[] = {{0, false}, {1, false}, {3, false}, {4, false}, {2, true}, {2, false}, {0, false}, {4, false}};
  for (const auto& o : opens) {
    const Record& r = records[o.record];
    // A copy, since opening rewrites the buffer and the same record is used again.
    std::vector<uint8_t> body = r.body;
    if (o.forge) body[kExplicit + 3] ^= 1;
    const bool opened = reader.open_record(r.nonce, r.aad, body);
    EXPECT_EQ(opened, !o.forge) << "record " << o.record;
    if (opened) {
      EXPECT_TRUE(std::equal(r.plaintext.begin(), r.plaintext.end(), body.begin() + kExplicit)) << o.record;
    } else {
      // A refused record is wiped whole, explicit nonce included, so no unauthenticated plaintext
      // is left to read.
      EXPECT_TRUE(std::all_of(body.begin(), body.end(), [](uint8_t b) { return b == 0; })) << o.record;
    }
  }
  // Shorter than an explicit nonce and a tag: refused without a call.
  std::vector<uint8_t> stub(kExplicit + kTag - 1, 7);
  EXPECT_FALSE(reader.open_record(records[0].nonce, records[0].aad, stub));
}

}  // namespace
}  // namespace telvo::dtls
