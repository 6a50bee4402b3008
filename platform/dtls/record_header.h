#pragma once
// The DTLS 1.2 record header (RFC 6347 section 4.1): content type, version,
// epoch, 48-bit sequence number and fragment length, 13 bytes in all.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace telvo::dtls {

inline constexpr uint8_t kApplicationDataType = 23;
inline constexpr uint16_t kDtls12Version = 0xFEFD;

struct RecordHeader {
  static constexpr size_t kSize = 13;
  static constexpr uint64_t kSequenceLimit = uint64_t{1} << 48;

  uint8_t type = 0;
  uint16_t version = 0;
  uint16_t epoch = 0;
  uint64_t sequence = 0;
  size_t fragment_length = 0;

  size_t record_size() const { return kSize + fragment_length; }

  // The header of the record at the front of `bytes`; none unless all of
  // that record lies within them.
  static std::optional<RecordHeader> parse(std::span<const uint8_t> bytes) {
    if (bytes.size() < kSize) return std::nullopt;
    RecordHeader h;
    h.type = bytes[0];
    h.version = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
    h.epoch = static_cast<uint16_t>(bytes[3] << 8 | bytes[4]);
    for (size_t i = 5; i < 11; ++i) h.sequence = h.sequence << 8 | bytes[i];
    h.fragment_length = size_t{bytes[11]} << 8 | bytes[12];
    if (h.record_size() > bytes.size()) return std::nullopt;
    return h;
  }

  // Writes the header into the first kSize bytes of `out`.
  void write(std::span<uint8_t> out) const {
    out[0] = type;
    out[1] = static_cast<uint8_t>(version >> 8);
    out[2] = static_cast<uint8_t>(version);
    out[3] = static_cast<uint8_t>(epoch >> 8);
    out[4] = static_cast<uint8_t>(epoch);
    for (size_t i = 0; i < 6; ++i) out[10 - i] = static_cast<uint8_t>(sequence >> (8 * i));
    out[11] = static_cast<uint8_t>(fragment_length >> 8);
    out[12] = static_cast<uint8_t>(fragment_length);
  }
};

}  // namespace telvo::dtls
