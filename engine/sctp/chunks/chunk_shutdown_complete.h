#pragma once
// SHUTDOWN-COMPLETE (RFC 4960 section 3.3.13): ends the shutdown. The T bit is never set and never read.
#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkShutdownComplete final : Chunk {
  // Value bytes after the header, if a peer sent any, are ignored.
  static SctpResult<ChunkShutdownComplete> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::ShutdownComplete;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 0; }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override { return "ChunkShutdownComplete"; }
};

}  // namespace telvo::sctp
