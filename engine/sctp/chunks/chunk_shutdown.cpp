/*
 * Translates a SHUTDOWN chunk between wire bytes and its struct. Shared header code checks or
 * writes the header, and the code here handles the single 32-bit value behind it.
 */
#include "engine/sctp/chunks/chunk_shutdown.h"

#include "engine/common/byte_reader.h"

namespace telvo::sctp {

SctpResult<ChunkShutdown> ChunkShutdown::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::Shutdown, SctpError::ErrChunkTypeNotShutdown, value);
  if (!header) return std::unexpected(header.error());
  if (value.size() != 4) return fail(SctpError::ErrInvalidChunkSize);
  ChunkShutdown out;
  // The size check above is what makes this dereference valid: one `u32` read needs exactly those
  // four bytes.
  out.cumulative_tsn_ack = *ByteReader(value).u32();
  return out;
}

SctpResult<size_t> ChunkShutdown::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  w.u32(cumulative_tsn_ack);
  return w.size();
}

std::string ChunkShutdown::debug_string() const {
  return "ChunkShutdown { cumulative_tsn_ack: " + std::to_string(cumulative_tsn_ack) + " }";
}

}  // namespace telvo::sctp
