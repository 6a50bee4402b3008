/*
 * Reads and writes bit fields, LEB128 numbers and wrapping counters. The reader and the writer
 * each keep their bit position between calls, so fields must be read in the order they were
 * written; the free functions keep no state.
 */
#include "engine/media/codec/bits.h"

namespace telvo::media {

std::optional<uint32_t> BitReader::bits(unsigned n) {
  if (n > remaining_bits() || n > 32) return std::nullopt;
  uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i, ++pos_) {
    v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u);
  }
  return v;
}

void BitWriter::bits(uint32_t value, unsigned n) {
  for (unsigned i = n; i-- > 0;) {
    // Starting at 8 makes the first bit open a new byte instead of altering what the vector
    // already held.
    if (used_in_last_ == 8) {
      out_.push_back(0);
      used_in_last_ = 0;
    }
    if ((value >> i) & 1u) out_.back() = static_cast<uint8_t>(out_.back() | (0x80u >> used_in_last_));
    ++used_in_last_;
  }
}

size_t leb128_size(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

void write_leb128(std::vector<uint8_t>& out, uint64_t value) {
  // Low seven bits go first, with 0x80 set while more follow: 300 becomes 0xAC 0x02.
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(0x80 | (value & 0x7F)));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

std::optional<std::pair<uint64_t, size_t>> read_leb128(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8 && i < bytes.size(); ++i) {
    value |= uint64_t{bytes[i] & 0x7Fu} << (7 * i);
    if (!(bytes[i] & 0x80)) return std::pair{value, i + 1};
  }
  return std::nullopt;
}

uint64_t unwrap_counter(std::optional<uint64_t> previous, uint64_t value, unsigned bits) {
  if (!previous) return value;
  const uint64_t cycle = uint64_t{1} << bits;
  const uint64_t prev = *previous;
  // With 8 bits, a previous 254 and a new 1 give candidate 1, which lies 253 behind, so it becomes
  // 257. `value` must be below `cycle`. The test against `cycle` keeps the first cycle from going
  // below zero.
  uint64_t candidate = (prev & ~(cycle - 1)) | value;
  // Pick among the candidate and its neighbours in the adjacent cycles the
  // one closest to the previous value.
  if (candidate > prev && candidate - prev > cycle / 2 && candidate >= cycle) candidate -= cycle;
  else if (candidate < prev && prev - candidate > cycle / 2) candidate += cycle;
  return candidate;
}

}  // namespace telvo::media
