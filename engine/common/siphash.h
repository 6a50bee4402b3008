#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), the keyed
// 64-bit hash behind stable identifiers such as ICE candidate foundations.
// Not a MAC for secrets here: callers that use zero keys only want a
// well-spread, reproducible value.
#include <cstdint>
#include <span>

namespace telvo {

// An incremental SipHash-1-3 over bytes appended in pieces; the result equals
// hashing all pieces joined.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);

  void update(std::span<const uint8_t> bytes);
  // Appends `value` as 8 little-endian bytes.
  void update_u64_le(uint64_t value);
  uint64_t finish() const;

 private:
  void compress(uint64_t m);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // pending bytes, little-endian
  uint64_t length_ = 0;
};

}  // namespace telvo
