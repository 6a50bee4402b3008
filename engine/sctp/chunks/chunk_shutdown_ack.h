#pragma once
// SHUTDOWN-ACK (RFC 4960 section 3.3.9): answers a SHUTDOWN once all data is acknowledged.
#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkShutdownAck final : Chunk {
  // Value bytes after the header, if a peer sent any, are ignored.
  static SctpResult<ChunkShutdownAck> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::ShutdownAck;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 0; }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override { return "ChunkShutdownAck"; }
};

}  // namespace telvo::sctp
