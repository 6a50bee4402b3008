#pragma once
// HEARTBEAT-ACK (RFC 4960 section 3.3.6): the answer to a HEARTBEAT, echoing
// its Heartbeat Info. Only sent: a received one is an unknown chunk here.
#include "engine/sctp/packet/chunk.h"
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ChunkHeartbeatAck final : Chunk {
  ParamList params;

  static constexpr ChunkType kType = ChunkType::HeartbeatAck;
  ChunkType type() const override { return kType; }
  size_t value_length() const override;
  // Needs exactly one Heartbeat Info parameter (`ErrHeartbeatAckParams`,
  // `ErrHeartbeatAckNotHeartbeatInfo`).
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override { return "ChunkHeartbeatAck { params: " + debug_params(params) + " }"; }
};

}  // namespace telvo::sctp
