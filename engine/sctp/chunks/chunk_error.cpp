/*
 * Turns an ERROR chunk into a cause list and back, leaving the format of each cause to the
 * error-cause helpers.
 */
#include "engine/sctp/chunks/chunk_error.h"

namespace telvo::sctp {

SctpResult<ChunkError> ChunkError::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::Error, SctpError::ErrChunkTypeNotCt, value);
  if (!header) return std::unexpected(header.error());
  auto causes = unmarshal_error_causes(value);
  if (!causes) return std::unexpected(causes.error());
  ChunkError out;
  out.error_causes = std::move(*causes);
  return out;
}

SctpResult<size_t> ChunkError::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  // Causes append straight to `out`, so begin_marshal must already have put the chunk header
  // there.
  for (const auto& cause : error_causes) cause.marshal_to(out);
  return out.size();
}

}  // namespace telvo::sctp
