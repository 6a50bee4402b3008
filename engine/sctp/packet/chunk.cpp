/*
 * Encodes and decodes the four-byte chunk header and holds the steps that chunk records share. On
 * decoding, expect_header validates through ChunkHeader::unmarshal before it slices out the value.
 * On encoding, begin_marshal writes the header, and marshal runs the record's own marshal_to into
 * a fresh buffer.
 */
#include "engine/sctp/packet/chunk.h"

#include "engine/common/byte_reader.h"

namespace telvo::sctp {

SctpResult<ChunkHeader> ChunkHeader::unmarshal(std::span<const uint8_t> raw) {
  ByteReader r(raw);
  if (r.remaining() < 4) return fail(SctpError::ErrChunkHeaderTooSmall);
  const auto typ = r.u8();
  const auto flags = r.u8();
  const auto length = r.u16();
  if (*length < 4) return fail(SctpError::ErrChunkHeaderInvalidLength);
  if (*length > raw.size()) return fail(SctpError::ErrChunkHeaderNotEnoughSpace);
  const size_t after = raw.size() - *length;
  // Four or more bytes left over may be another chunk, so only a shorter rest is checked: length 5
  // in 8 bytes leaves 3 that must be zero.
  if (after > 0 && after < 4) {
    for (size_t i = *length; i < raw.size(); ++i)
      if (raw[i] != 0) return fail(SctpError::ErrChunkHeaderPaddingNonZero);
  }
  return ChunkHeader{static_cast<ChunkType>(*typ), *flags, static_cast<uint16_t>(*length - 4)};
}

size_t ChunkHeader::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  w.u8(static_cast<uint8_t>(typ));
  w.u8(flags);
  w.u16(static_cast<uint16_t>(value_length + 4));
  return w.size();
}

SctpResult<std::vector<uint8_t>> Chunk::marshal() const {
  std::vector<uint8_t> out;
  out.reserve(4 + value_length());
  auto written = marshal_to(out);
  if (!written) return std::unexpected(written.error());
  return out;
}

SctpResult<void> Chunk::begin_marshal(ByteWriter& w) const {
  const size_t length = value_length();
  // Tested before the first write, so a refused chunk adds no header bytes.
  if (length > kMaxChunkValueLength) return fail(SctpError::ErrInvalidChunkSize);
  w.u8(static_cast<uint8_t>(type()));
  w.u8(flags());
  w.u16(static_cast<uint16_t>(length + 4));
  return {};
}

namespace detail {

SctpResult<ChunkHeader> expect_header(const SharedBytes& raw, ChunkType expected, SctpError::Kind wrong,
                                      SharedBytes& value) {
  auto header = ChunkHeader::unmarshal(raw);
  if (!header) return header;
  if (header->typ != expected) return fail(wrong);
  // In range, because unmarshal has already checked that the whole chunk fits in raw.
  value = raw.slice(4, header->value_length);
  return header;
}

}  // namespace detail
}  // namespace telvo::sctp
