#pragma once
// The 8-bit SCTP chunk type (RFC 4960 section 3.2). Every value is
// representable; the named ones are those this stack knows.
#include <cstdint>
#include <string>
#include <vector>

namespace telvo::sctp {

enum class ChunkType : uint8_t {
  PayloadData = 0,
  Init = 1,
  InitAck = 2,
  Sack = 3,
  Heartbeat = 4,
  HeartbeatAck = 5,
  Abort = 6,
  Shutdown = 7,
  ShutdownAck = 8,
  Error = 9,
  CookieEcho = 10,
  CookieAck = 11,
  Ecne = 13,
  ShutdownComplete = 14,
  Reconfig = 130,
  ForwardTsn = 192,
  IForwardTsn = 194,
};

// "DATA", "INIT", ... for the named types, "Unknown ChunkType: N" otherwise.
std::string to_string(ChunkType type);

// `head`, a blank, then the types' text forms joined by blanks (the text form
// of the Supported Extensions and Chunk List parameters).
std::string chunk_types_text(const std::string& head, const std::vector<ChunkType>& types);
// `Name { chunk_types: [ChunkType(130), ...] }`.
std::string chunk_types_debug(const std::string& name, const std::vector<ChunkType>& types);

}  // namespace telvo::sctp
