#pragma once
// I-FORWARD-TSN (RFC 8260 section 2.3.1): FORWARD-TSN for interleaved
// messages, naming message identifiers. Accepted from a peer, never sent.
#include <vector>

#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkIForwardTsnStream {
  uint16_t identifier = 0;
  bool unordered = false;
  uint32_t mid = 0;
  friend bool operator==(const ChunkIForwardTsnStream&, const ChunkIForwardTsnStream&) = default;
};

struct ChunkIForwardTsn final : Chunk {
  uint32_t new_cumulative_tsn = 0;
  std::vector<ChunkIForwardTsnStream> streams;

  // 8-byte entries while they fit; fewer than 8 bytes left over are ignored.
  static SctpResult<ChunkIForwardTsn> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::IForwardTsn;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 4 + 8 * streams.size(); }
  // Refuses with `ErrInvalidChunkSize` when the entries do not fit one chunk.
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string to_string() const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
