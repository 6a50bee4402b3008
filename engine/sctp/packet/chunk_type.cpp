/*
 * Renders chunk types as text, singly or as lists. Both list builders walk the vector in order and
 * put the separator before each element but the first; one shows names through to_string, the
 * other raw numbers.
 */
#include "engine/sctp/packet/chunk_type.h"

namespace telvo::sctp {

std::string to_string(ChunkType type) {
  switch (type) {
    case ChunkType::PayloadData: return "DATA";
    case ChunkType::Init: return "INIT";
    case ChunkType::InitAck: return "INIT-ACK";
    case ChunkType::Sack: return "SACK";
    case ChunkType::Heartbeat: return "HEARTBEAT";
    case ChunkType::HeartbeatAck: return "HEARTBEAT-ACK";
    case ChunkType::Abort: return "ABORT";
    case ChunkType::Shutdown: return "SHUTDOWN";
    case ChunkType::ShutdownAck: return "SHUTDOWN-ACK";
    case ChunkType::Error: return "ERROR";
    case ChunkType::CookieEcho: return "COOKIE-ECHO";
    case ChunkType::CookieAck: return "COOKIE-ACK";
    case ChunkType::Ecne: return "ECNE";
    case ChunkType::ShutdownComplete: return "SHUTDOWN-COMPLETE";
    case ChunkType::Reconfig: return "RECONFIG";
    case ChunkType::ForwardTsn: return "FORWARD-TSN";
    case ChunkType::IForwardTsn: return "I-FORWARD-TSN";
  }
  // The switch has no default, so bytes without an enumerator arrive here: 12 gives "Unknown
  // ChunkType: 12".
  return "Unknown ChunkType: " + std::to_string(static_cast<unsigned>(type));
}

std::string chunk_types_text(const std::string& head, const std::vector<ChunkType>& types) {
  // The blank is added unconditionally, so an empty list yields head with a trailing blank.
  std::string out = head + " ";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += " ";
    out += to_string(types[i]);
  }
  return out;
}

std::string chunk_types_debug(const std::string& name, const std::vector<ChunkType>& types) {
  std::string out = name + " { chunk_types: [";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    // The number is printed even for named types, so Reconfig appears as ChunkType(130).
    out += "ChunkType(" + std::to_string(static_cast<unsigned>(types[i])) + ")";
  }
  return out + "] }";
}

}  // namespace telvo::sctp
