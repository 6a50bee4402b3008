/*
 * Parses and writes a SHUTDOWN-COMPLETE, which is also a header alone. The parsed header serves
 * only to detect failure, so nothing from the packet reaches the default-constructed result.
 */
#include "engine/sctp/chunks/chunk_shutdown_complete.h"

namespace telvo::sctp {

SctpResult<ChunkShutdownComplete> ChunkShutdownComplete::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::ShutdownComplete, SctpError::ErrChunkTypeNotShutdownComplete, value);
  if (!header) return std::unexpected(header.error());
  return ChunkShutdownComplete{};
}

SctpResult<size_t> ChunkShutdownComplete::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  return w.size();
}

}  // namespace telvo::sctp
