/*
 * Decodes and encodes the COOKIE-ACK chunk, which carries no value, so both directions deal with
 * the chunk header alone.
 */
#include "engine/sctp/chunks/chunk_cookie_ack.h"

namespace telvo::sctp {

SctpResult<ChunkCookieAck> ChunkCookieAck::unmarshal(const SharedBytes& raw) {
  // Needed only as the output argument of `expect_header`; its content is dropped.
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::CookieAck, SctpError::ErrChunkTypeNotCookieAck, value);
  if (!header) return std::unexpected(header.error());
  return ChunkCookieAck{};
}

SctpResult<size_t> ChunkCookieAck::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  return w.size();
}

}  // namespace telvo::sctp
