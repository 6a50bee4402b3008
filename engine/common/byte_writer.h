#pragma once
// Appends big-endian wire fields to a growable buffer.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace telvo {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}

  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { put_be(v, 2); }
  void u24(uint32_t v) { put_be(v, 3); }
  void u32(uint32_t v) { put_be(v, 4); }
  void u48(uint64_t v) { put_be(v, 6); }
  void u64(uint64_t v) { put_be(v, 8); }
  void bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  // Zero bytes up to the next multiple of `align` from the buffer's start.
  void pad_to(size_t align) { zeros((align - out_.size() % align) % align); }

  size_t size() const { return out_.size(); }
  // Overwrites a 16/32-bit field written earlier (lengths, checksums).
  void patch_u16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v >> 8);
    out_[at + 1] = static_cast<uint8_t>(v);
  }
  void patch_u32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

 private:
  void put_be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t>& out_;
};

}  // namespace telvo
