/*
 * Parses and writes a SHUTDOWN-ACK, a chunk that is nothing but a header, so a successful header
 * check is the whole parse and `value` is filled only to be dropped.
 */
#include "engine/sctp/chunks/chunk_shutdown_ack.h"

namespace telvo::sctp {

SctpResult<ChunkShutdownAck> ChunkShutdownAck::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::ShutdownAck, SctpError::ErrChunkTypeNotShutdownAck, value);
  if (!header) return std::unexpected(header.error());
  return ChunkShutdownAck{};
}

SctpResult<size_t> ChunkShutdownAck::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  return w.size();
}

}  // namespace telvo::sctp
