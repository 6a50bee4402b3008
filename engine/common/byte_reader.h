#pragma once
// The one bounds-checked reader over received bytes. Every read is checked;
// a read past the end fails and leaves the reader where it was, so no
// protocol file needs pointer arithmetic of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace telvo {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t remaining() const { return bytes_.size() - offset_; }
  size_t offset() const { return offset_; }
  bool empty() const { return remaining() == 0; }
  std::span<const uint8_t> rest() const { return bytes_.subspan(offset_); }

  std::optional<uint8_t> u8() { return read_be<uint8_t, 1>(); }
  std::optional<uint16_t> u16() { return read_be<uint16_t, 2>(); }
  std::optional<uint32_t> u24() { return read_be<uint32_t, 3>(); }
  std::optional<uint32_t> u32() { return read_be<uint32_t, 4>(); }
  std::optional<uint64_t> u48() { return read_be<uint64_t, 6>(); }
  std::optional<uint64_t> u64() { return read_be<uint64_t, 8>(); }

  // The next `n` bytes as a view into the same buffer.
  std::optional<std::span<const uint8_t>> bytes(size_t n) {
    if (n > remaining()) return std::nullopt;
    auto out = bytes_.subspan(offset_, n);
    offset_ += n;
    return out;
  }

  // Looks at the next bytes without taking them.
  std::optional<uint8_t> peek_u8() const { return remaining() ? std::optional<uint8_t>(bytes_[offset_]) : std::nullopt; }

  bool skip(size_t n) {
    if (n > remaining()) return false;
    offset_ += n;
    return true;
  }

 private:
  template <class T, size_t N>
  std::optional<T> read_be() {
    if (N > remaining()) return std::nullopt;
    T v = 0;
    for (size_t i = 0; i < N; ++i) v = static_cast<T>((v << 8) | bytes_[offset_ + i]);
    offset_ += N;
    return v;
  }

  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

// Big-endian loads from a view that the caller has already checked.
inline uint16_t load_be16(std::span<const uint8_t, 2> b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline uint32_t load_be32(std::span<const uint8_t, 4> b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

}  // namespace telvo
