#pragma once
// FORWARD-TSN (RFC 3758 section 3.2): moves the peer's cumulative TSN past
// abandoned chunks and names the stream sequence numbers skipped to.
#include <vector>

#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkForwardTsnStream {
  uint16_t identifier = 0;
  uint16_t sequence = 0;
  friend bool operator==(const ChunkForwardTsnStream&, const ChunkForwardTsnStream&) = default;
};

struct ChunkForwardTsn final : Chunk {
  uint32_t new_cumulative_tsn = 0;
  std::vector<ChunkForwardTsnStream> streams;

  // The entries must fill the value exactly, else `ErrChunkTooShort`.
  static SctpResult<ChunkForwardTsn> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::ForwardTsn;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 4 + 4 * streams.size(); }
  // Refuses with `ErrInvalidChunkSize` when the entries do not fit one chunk.
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string to_string() const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
