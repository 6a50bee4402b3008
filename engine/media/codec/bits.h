#pragma once
// Bit-level helpers the payload formats share: a most-significant-first bit
// reader and writer, LEB128 (AV1), and the unwrapping of short wrapping
// counters (VP8/VP9 picture ids and TL0PICIDX) into 64-bit values.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace telvo::media {

// Reads n bits at a time, most significant first; a read past the end fails
// and takes nothing.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::optional<uint32_t> bits(unsigned n);
  size_t remaining_bits() const { return bytes_.size() * 8 - pos_; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// Appends n bits at a time, most significant first; the unused low bits of
// the last byte stay 0.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void bits(uint32_t value, unsigned n);

 private:
  std::vector<uint8_t>& out_;
  unsigned used_in_last_ = 8;
};

// Number of bytes `value` takes in LEB128.
size_t leb128_size(uint64_t value);
void write_leb128(std::vector<uint8_t>& out, uint64_t value);
// Reads a LEB128 value of at most 8 bytes from the front of `bytes`; gives
// the value and the bytes it took, or none when it is truncated or longer.
std::optional<std::pair<uint64_t, size_t>> read_leb128(std::span<const uint8_t> bytes);

// Places a `bits`-wide wrapping counter value in the cycle nearest to the
// previous unwrapped value (the value itself when there is none).
uint64_t unwrap_counter(std::optional<uint64_t> previous, uint64_t value, unsigned bits);

}  // namespace telvo::media
