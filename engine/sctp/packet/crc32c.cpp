#include "engine/sctp/packet/crc32c.h"

#include <array>
#include <cstring>

#include "engine/common/fatal.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

// A received packet is mostly no longer in the nearest caches, and its
// streams are too short for the processor to foresee: all of its lines are
// asked for at once rather than one miss after another.
void prefetch_packet(const uint8_t* p, size_t n) {
  if (n > 3 * kLongBlock) return;
  for (size_t at = 0; at < n; at += 64) __builtin_prefetch(p + at);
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
    prefetch_packet(p, n);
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

// Folding: a 16-byte lane A followed by F more bits of message counts as
// A x^F modulo the polynomial. Its first eight bytes are the high half H
// (times x^64), the last eight the low half G, so A x^F = H x^(F+64) + G x^F,
// and each half takes one carry-less product with a 32-bit constant. A
// product of two reflected 64-bit operands comes out one place short of a
// reflected lane, hence the constants x^(F+63) and x^(F-1); they sit in the
// high half of their operand.
struct FoldConstants {
  uint64_t high;  // multiplies the lane's first eight bytes
  uint64_t low;   // and its last eight
};
constexpr FoldConstants fold_by(size_t bits) {
  return {uint64_t{x_pow(bits + 63)} << 32, uint64_t{x_pow(bits - 1)} << 32};
}
constexpr FoldConstants kFold2048 = fold_by(2048);
constexpr FoldConstants kFold512 = fold_by(512);
constexpr FoldConstants kFold128 = fold_by(128);

// Each 128-bit lane of `x` moved forward by the constants' distance.
__attribute__((target("avx512f,vpclmulqdq"))) __m512i fold_wide(__m512i x, __m512i constants, __m512i next) {
  const __m512i high = _mm512_clmulepi64_epi128(x, constants, 0x00);
  const __m512i low = _mm512_clmulepi64_epi128(x, constants, 0x11);
  return _mm512_ternarylogic_epi64(high, low, next, 0x96);
}

__attribute__((target("avx512f,vpclmulqdq"))) __m512i wide_constants(FoldConstants k) {
  const auto high = static_cast<int64_t>(k.high), low = static_cast<int64_t>(k.low);
  return _mm512_set_epi64(low, high, low, high, low, high, low, high);
}

__attribute__((target("sse4.2,pclmul"))) __m128i fold_lane(__m128i x, __m128i next) {
  const __m128i k = _mm_set_epi64x(static_cast<int64_t>(kFold128.low), static_cast<int64_t>(kFold128.high));
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// At least 256 bytes: four 512-bit registers fold 256 bytes a step, then
// collapse into one 16-byte lane that the CRC instruction turns back into a
// register; the tail goes through the CRC instruction as well.
__attribute__((target("sse4.2,pclmul,avx512f,vpclmulqdq"))) uint32_t update_wide(uint32_t c, const uint8_t* p,
                                                                                  size_t n) {
  prefetch_packet(p, n);
  // The register joins the message as its first four bytes.
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                           static_cast<int>(c)));
  __m512i x1 = _mm512_loadu_si512(p + 64);
  __m512i x2 = _mm512_loadu_si512(p + 128);
  __m512i x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = wide_constants(kFold2048);
  for (; n >= 256; p += 256, n -= 256) {
    x0 = fold_wide(x0, k2048, _mm512_loadu_si512(p));
    x1 = fold_wide(x1, k2048, _mm512_loadu_si512(p + 64));
    x2 = fold_wide(x2, k2048, _mm512_loadu_si512(p + 128));
    x3 = fold_wide(x3, k2048, _mm512_loadu_si512(p + 192));
  }
  const __m512i k512 = wide_constants(kFold512);
  __m512i x = fold_wide(fold_wide(fold_wide(x0, k512, x1), k512, x2), k512, x3);
  for (; n >= 64; p += 64, n -= 64) x = fold_wide(x, k512, _mm512_loadu_si512(p));
  // Through memory: GCC 12 warns on the lane extraction intrinsic.
  alignas(64) __m128i lanes[4];
  _mm512_store_si512(lanes, x);
  __m128i lane = lanes[0];
  for (int i = 1; i < 4; ++i) lane = fold_lane(lane, lanes[i]);
  for (; n >= 16; p += 16, n -= 16) lane = fold_lane(lane, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  uint64_t c64 = _mm_crc32_u64(0, static_cast<uint64_t>(_mm_cvtsi128_si64(lane)));
  c64 = _mm_crc32_u64(c64, static_cast<uint64_t>(_mm_extract_epi64(lane, 1)));
  for (; n >= 8; p += 8, n -= 8) c64 = _mm_crc32_u64(c64, load_u64(p));
  c = static_cast<uint32_t>(c64);
  for (; n > 0; ++p, --n) c = _mm_crc32_u8(c, *p);
  return c;
}

bool detect_wide() {
  __builtin_cpu_init();
  return detect_hardware() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
}

// The widest code the processor runs.
uint32_t update_best(uint32_t c, const uint8_t* p, size_t n) {
  if (n >= 256 && crc32c_wide_available()) return update_wide(c, p, n);
  return update_hardware(c, p, n);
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

bool crc32c_wide_available() {
#if defined(__x86_64__)
  static const bool available = detect_wide();
  return available;
#else
  return false;
#endif
}

uint32_t crc32c_extend_wide(uint32_t crc, std::span<const uint8_t> bytes) {
  fatal_unless(crc32c_wide_available(), "crc32c: no 512-bit carry-less multiply on this processor");
#if defined(__x86_64__)
  return ~update_best(~crc, bytes.data(), bytes.size());
#else
  return crc;
#endif
}

uint32_t crc32c_extend(uint32_t crc, std::span<const uint8_t> bytes) {
#if defined(__x86_64__)
  if (crc32c_hardware_available()) return ~update_best(~crc, bytes.data(), bytes.size());
#endif
  return crc32c_extend_portable(crc, bytes);
}

}  // namespace telvo::sctp
