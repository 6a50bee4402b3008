/*
 * Converts I-FORWARD-TSN chunks between wire bytes and a record, and renders them as text. Each
 * stream entry takes 8 bytes: identifier, a flags byte, a reserved byte and the message
 * identifier. Decoding and encoding must keep this layout in step with value_length.
 */
#include "engine/sctp/chunks/chunk_iforward_tsn.h"

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"

namespace telvo::sctp {

SctpResult<ChunkIForwardTsn> ChunkIForwardTsn::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  // A wrong type gives the same error code as for a plain FORWARD-TSN, so callers cannot tell the
  // two apart by it.
  auto header = detail::expect_header(raw, ChunkType::IForwardTsn, SctpError::ErrChunkTypeNotForwardTsn, value);
  if (!header) return std::unexpected(header.error());
  if (value.size() < 4) return fail(SctpError::ErrChunkTooShort);
  ByteReader r(value);
  ChunkIForwardTsn out;
  out.new_cumulative_tsn = *r.u32();
  out.streams.reserve(r.remaining() / 8);
  // A 23-byte value leaves 19 after the TSN: two entries are read and the last 3 bytes dropped.
  while (r.remaining() >= 8) {
    ChunkIForwardTsnStream s;
    s.identifier = *r.u16();
    // Only the lowest bit counts; the others are ignored here and written as 0 by marshal_to.
    s.unordered = (*r.u8() & 0x01) != 0;
    r.skip(1);
    s.mid = *r.u32();
    out.streams.push_back(s);
  }
  return out;
}

SctpResult<size_t> ChunkIForwardTsn::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  w.u32(new_cumulative_tsn);
  for (const auto& s : streams) {
    w.u16(s.identifier);
    w.u8(s.unordered ? 1 : 0);
    w.u8(0);
    w.u32(s.mid);
  }
  return w.size();
}

std::string ChunkIForwardTsn::to_string() const {
  std::string out = format("I-FORWARD-TSN\nNew Cumulative TSN: {}", new_cumulative_tsn);
  for (const auto& s : streams)
    out += format("\n - si={}, unordered={}, mid={}", s.identifier, s.unordered ? "true" : "false", s.mid);
  return out;
}

std::string ChunkIForwardTsn::debug_string() const {
  std::string list = "[";
  for (size_t i = 0; i < streams.size(); ++i) {
    if (i) list += ", ";
    list += format("ChunkIForwardTsnStream { identifier: {}, unordered: {}, mid: {} }", streams[i].identifier,
                   streams[i].unordered ? "true" : "false", streams[i].mid);
  }
  list += "]";
  return format("ChunkIForwardTsn { new_cumulative_tsn: {}, streams: {} }", new_cumulative_tsn, list);
}

}  // namespace telvo::sctp
