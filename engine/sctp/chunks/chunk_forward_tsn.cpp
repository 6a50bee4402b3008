/*
 * Converts FORWARD-TSN chunks between wire bytes and a record, and renders them as text. Decoding
 * proves the length first and then reads without further checks. Encoding lets begin_marshal
 * accept the size before the body is written.
 */
#include "engine/sctp/chunks/chunk_forward_tsn.h"

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"

namespace telvo::sctp {

SctpResult<ChunkForwardTsn> ChunkForwardTsn::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::ForwardTsn, SctpError::ErrChunkTypeNotForwardTsn, value);
  if (!header) return std::unexpected(header.error());
  // Four bytes of TSN, then whole 4-byte entries: a 12-byte value holds two streams, while 10
  // bytes leave a remainder of 2 and are refused.
  if (value.size() < 4 || (value.size() - 4) % 4 != 0) return fail(SctpError::ErrChunkTooShort);
  ByteReader r(value);
  ChunkForwardTsn out;
  out.new_cumulative_tsn = *r.u32();
  out.streams.reserve(r.remaining() / 4);
  // The length check left a multiple of four here, so both reads in each pass succeed.
  while (!r.empty()) {
    const uint16_t identifier = *r.u16();
    out.streams.push_back({identifier, *r.u16()});
  }
  return out;
}

SctpResult<size_t> ChunkForwardTsn::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  w.u32(new_cumulative_tsn);
  for (const auto& s : streams) {
    w.u16(s.identifier);
    w.u16(s.sequence);
  }
  return w.size();
}

std::string ChunkForwardTsn::to_string() const {
  std::string out = format("FORWARD-TSN\nNew Cumulative TSN: {}", new_cumulative_tsn);
  for (const auto& s : streams) out += format("\n - si={}, ssn={}", s.identifier, s.sequence);
  return out;
}

std::string ChunkForwardTsn::debug_string() const {
  std::string list = "[";
  for (size_t i = 0; i < streams.size(); ++i) {
    if (i) list += ", ";
    list += format("ChunkForwardTsnStream { identifier: {}, sequence: {} }", streams[i].identifier,
                   streams[i].sequence);
  }
  list += "]";
  return format("ChunkForwardTsn { new_cumulative_tsn: {}, streams: {} }", new_cumulative_tsn, list);
}

}  // namespace telvo::sctp
