/*
 * Decodes and encodes the COOKIE-ECHO chunk, whose whole value is the cookie, carried as plain
 * bytes without being interpreted here.
 */
#include "engine/sctp/chunks/chunk_cookie_echo.h"

#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

SctpResult<ChunkCookieEcho> ChunkCookieEcho::unmarshal(const SharedBytes& raw) {
  ChunkCookieEcho out;
  // The chunk value lands directly in `out.cookie`; on a header error the partly filled chunk is
  // discarded.
  auto header = detail::expect_header(raw, ChunkType::CookieEcho, SctpError::ErrChunkTypeNotCookieEcho, out.cookie);
  if (!header) return std::unexpected(header.error());
  return out;
}

SctpResult<size_t> ChunkCookieEcho::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  // The cookie must follow the header that `begin_marshal` starts.
  w.bytes(cookie);
  return w.size();
}

std::string ChunkCookieEcho::debug_string() const { return "ChunkCookieEcho { cookie: " + byte_string(cookie) + " }"; }

}  // namespace telvo::sctp
