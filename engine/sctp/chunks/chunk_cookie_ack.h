#pragma once
// COOKIE-ACK (RFC 4960 section 3.3.12): completes the four-way handshake.
#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkCookieAck final : Chunk {
  // Value bytes after the header, if a peer sent any, are ignored.
  static SctpResult<ChunkCookieAck> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::CookieAck;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 0; }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override { return "ChunkCookieAck"; }
};

}  // namespace telvo::sctp
