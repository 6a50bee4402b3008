#pragma once
// HEARTBEAT (RFC 4960 section 3.3.5): a peer's reachability probe, carrying
// one Heartbeat Info parameter that the answer echoes.
#include "engine/sctp/packet/chunk.h"
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ChunkHeartbeat final : Chunk {
  ParamList params;

  // Reads one parameter from the start of the value, which must be Heartbeat
  // Info; anything after it is ignored.
  static SctpResult<ChunkHeartbeat> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::Heartbeat;
  ChunkType type() const override { return kType; }
  size_t value_length() const override;
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string debug_string() const override { return "ChunkHeartbeat { params: " + debug_params(params) + " }"; }
};

}  // namespace telvo::sctp
