#include "engine/sctp/crc32c.h"

#include <array>
#include <cstring>

#include "engine/common/fatal.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#include <wmmintrin.h>
#endif

namespace telvo::sctp {
namespace {

// The Castagnoli polynomial 0x1EDC6F41, bit-reversed for the LSB-first CRC.
constexpr uint32_t kPoly = 0x82F63B78;

// Slicing-by-8 tables: kTables[k][b] is the CRC register after byte b
// followed by k zero bytes.
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}

constexpr Tables kTables = make_tables();

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Register-level update (no pre- or post-inversion).
uint32_t update_portable(uint32_t c, const uint8_t* p, size_t n) {
  while (n >= 8) {
    const uint32_t lo = load_le32(p) ^ c;
    const uint32_t hi = load_le32(p + 4);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n--) c = (c >> 8) ^ kTables[0][(c ^ *p++) & 0xFF];
  return c;
}

#if defined(__x86_64__)

// Product of two polynomials modulo the CRC polynomial, in the reflected
// representation (bit 31 is x^0).
constexpr uint32_t multiply_mod_poly(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return product;
}

// x^n modulo the polynomial.
constexpr uint32_t x_pow(size_t n) {
  uint32_t result = 1u << 31;  // x^0
  uint32_t square = 1u << 30;  // x^1
  while (n) {
    if (n & 1) result = multiply_mod_poly(result, square);
    square = multiply_mod_poly(square, square);
    n >>= 1;
  }
  return result;
}

// Three streams hide the instruction's three-cycle latency. Long blocks
// serve big buffers; what is left, a whole packet mostly, runs as three
// equal blocks of its own size, so that almost none of it is left to a
// single stream.
constexpr size_t kLongBlock = 2048;

// kShift[i] moves a register past 8 i zero bytes by one carry-less product:
// x^(64 i - 33), where the 33 undo the product's own x and the x^32 that
// the CRC instruction folding it back multiplies in.
using ShiftTable = std::array<uint32_t, kLongBlock / 8 + 1>;
constexpr ShiftTable make_shift_table() {
  ShiftTable t{};
  const uint32_t x64 = x_pow(64);
  t[1] = x_pow(31);
  for (size_t i = 2; i < t.size(); ++i) t[i] = multiply_mod_poly(t[i - 1], x64);
  return t;
}
constexpr ShiftTable kShift = make_shift_table();

uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The register `c` after `bytes` (a multiple of 8, at most kLongBlock) zero bytes.
__attribute__((target("sse4.2,pclmul"))) uint32_t shift(uint32_t c, size_t bytes) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(c)),
                                               _mm_cvtsi32_si128(static_cast<int>(kShift[bytes / 8])), 0x00);
  return static_cast<uint32_t>(_mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(product))));
}

// Runs three streams of `block` bytes each (a multiple of 8), starting at p,
// and folds them into c.
__attribute__((target("sse4.2,pclmul"))) uint32_t three_streams(uint32_t c, const uint8_t* p, size_t block) {
  uint64_t c0 = c, c1 = 0, c2 = 0;
  for (size_t i = 0; i < block; i += 8) {
    c0 = _mm_crc32_u64(c0, load_u64(p + i));
    c1 = _mm_crc32_u64(c1, load_u64(p + block + i));
    c2 = _mm_crc32_u64(c2, load_u64(p + 2 * block + i));
  }
  const uint32_t ab = shift(static_cast<uint32_t>(c0), block) ^ static_cast<uint32_t>(c1);
  return shift(ab, block) ^ static_cast<uint32_t>(c2);
}

__attribute__((target("sse4.2,pclmul"))) uint32_t update_hardware(uint32_t c, const uint8_t* p, size_t n) {
  while (n >= 3 * kLongBlock) {
    c = three_streams(c, p, kLongBlock);
    p += 3 * kLongBlock;
    n -= 3 * kLongBlock;
  }
  if (n >= 3 * 8) {
    // A received packet is mostly no longer in the nearest caches, and its
    // three short streams are too short for the processor to foresee: ask
    // for all of its lines at once rather than one miss after another.
    for (size_t at = 0; at < n; at += 64) __builtin_prefetch(p + at);
    const size_t block = n / 24 * 8;
    c = three_streams(c, p, block);
    p += 3 * block;
    n -= 3 * block;
  }
  uint64_t c64 = c;
  for (; n >= 8; p += 8, n -= 8) c64 = _mm_crc32_u64(c64, load_u64(p));
  c = static_cast<uint32_t>(c64);
  for (; n > 0; ++p, --n) c = _mm_crc32_u8(c, *p);
  return c;
}

bool detect_hardware() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul");
}

#endif

}  // namespace

uint32_t crc32c_extend_portable(uint32_t crc, std::span<const uint8_t> bytes) {
  return ~update_portable(~crc, bytes.data(), bytes.size());
}

bool crc32c_hardware_available() {
#if defined(__x86_64__)
  static const bool available = detect_hardware();
  return available;
#else
  return false;
#endif
}

uint32_t crc32c_extend_hardware(uint32_t crc, std::span<const uint8_t> bytes) {
  fatal_unless(crc32c_hardware_available(), "crc32c: no CRC instruction on this processor");
#if defined(__x86_64__)
  return ~update_hardware(~crc, bytes.data(), bytes.size());
#else
  return crc;
#endif
}

uint32_t crc32c_extend(uint32_t crc, std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
  if (crc32c_hardware_available()) return ~update_hardware(~crc, bytes.data(), bytes.size());
#endif
  return crc32c_extend_portable(crc, bytes);
}

}  // namespace telvo::sctp
