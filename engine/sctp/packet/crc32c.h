#pragma once
// CRC-32C (Castagnoli), the SCTP packet checksum of RFC 4960 appendix B.
// crc32c() picks the processor's CRC and carry-less multiply instructions
// when it has them and the table-driven code otherwise; all give the same
// values.
#include <cstdint>
#include <span>

namespace telvo::sctp {

// Continues a finished CRC-32C value over more bytes: crc32c_extend(0, a)
// then crc32c_extend(that, b) equals crc32c_extend(0, a followed by b).
uint32_t crc32c_extend(uint32_t crc, std::span<const uint8_t> bytes);

// The CRC-32C of `bytes` alone.
inline uint32_t crc32c(std::span<const uint8_t> bytes) { return crc32c_extend(0, bytes); }

// The implementations behind crc32c_extend, exposed so that tests and
// benchmarks can hold them against each other.
uint32_t crc32c_extend_portable(uint32_t crc, std::span<const uint8_t> bytes);
// The CRC instruction in three interleaved streams. Only valid when
// crc32c_hardware_available() is true.
uint32_t crc32c_extend_hardware(uint32_t crc, std::span<const uint8_t> bytes);
bool crc32c_hardware_available();
// Carry-less folding in 512-bit registers, for 256 bytes and more (shorter
// runs take the CRC instruction). Only valid when crc32c_wide_available() is
// true; crc32c_extend prefers it then.
uint32_t crc32c_extend_wide(uint32_t crc, std::span<const uint8_t> bytes);
bool crc32c_wide_available();

}  // namespace telvo::sctp
