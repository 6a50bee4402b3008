#include "engine/common/random.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "engine/common/fatal.h"

namespace telvo {

uint32_t RandomSource::next_u32() {
  uint8_t b[4];
  fill(b);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

uint64_t RandomSource::next_u64() { return (uint64_t{next_u32()} << 32) | next_u32(); }

void os_random_bytes(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal("the operating system's random source failed");
    }
    done += static_cast<size_t>(got);
  }
}

void OsRandom::fill(std::span<uint8_t> out) { os_random_bytes(out); }

uint64_t SeededRandom::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void SeededRandom::fill(std::span<uint8_t> out) {
  // Each draw gives eight bytes, least significant first; on a little-endian
  // machine that is the draw's own memory, copied at once.
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= out.size(); i += 8) {
      const uint64_t v = next();
      std::memcpy(out.data() + i, &v, 8);
    }
  }
  while (i < out.size()) {
    const uint64_t v = next();
    for (int k = 0; k < 8 && i < out.size(); ++k, ++i) out[i] = static_cast<uint8_t>(v >> (8 * k));
  }
}

uint32_t SeededRandom::next_u32() {
  // `fill` puts the draw's bytes least significant first; the base reads
  // four of them most significant first.
  return std::byteswap(static_cast<uint32_t>(next()));
}

std::string random_id_text(RandomSource& random, size_t length) {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvxyzABCDEFGHIJKLMNOPQRSTUVXYZ0123456789";
  static_assert(kAlphabet.size() == 60);
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    uint8_t b;
    random.fill({&b, 1});
    if (b < 240) out.push_back(kAlphabet[b % 60]);  // 240 = 4 * 60: no bias
  }
  return out;
}

}  // namespace telvo
