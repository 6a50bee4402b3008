#pragma once
// SHUTDOWN (RFC 4960 section 3.3.8): starts a graceful close and carries the
// sender's cumulative TSN ack.
#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkShutdown final : Chunk {
  uint32_t cumulative_tsn_ack = 0;

  // The value must be exactly 4 bytes, else `ErrInvalidChunkSize`.
  static SctpResult<ChunkShutdown> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::Shutdown;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 4; }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
