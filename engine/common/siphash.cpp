/*
 * Packs appended bytes into 64-bit words, mixes each full word into a four-word state, and folds
 * that state into one hash at the end. Since finish works on a copy, a caller may take a hash
 * midway and go on appending.
 */
#include "engine/common/siphash.h"

#include <bit>

namespace telvo {

namespace {
struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};
}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::compress(uint64_t m) {
  State s{v0_, v1_, v2_, v3_ ^ m};
  s.round();
  s.v0 ^= m;
  v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

void SipHash13::update(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    // The first byte of a word takes the lowest bits; the ninth byte overall shifts by 0 again.
    tail_ |= uint64_t{b} << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      compress(tail_);
      tail_ = 0;
    }
  }
}

void SipHash13::update_u64_le(uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  update(b);
}

uint64_t SipHash13::finish() const {
  // At most seven tail bytes are pending, so the length modulo 256 has the top byte to itself. It
  // separates an empty input from a single zero byte.
  uint64_t m = tail_ | (length_ << 56);
  State s{v0_, v1_, v2_, v3_ ^ m};
  s.round();
  s.v0 ^= m;
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace telvo
