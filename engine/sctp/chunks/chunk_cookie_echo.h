#pragma once
// COOKIE-ECHO (RFC 4960 section 3.3.11): returns the state cookie of the
// peer's INIT-ACK. The cookie is a slice of the received datagram.
#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

struct ChunkCookieEcho final : Chunk {
  SharedBytes cookie;

  // The whole value is the cookie, possibly empty.
  static SctpResult<ChunkCookieEcho> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::CookieEcho;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return cookie.size(); }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
