#pragma once
// Chunk List (RFC 4895 section 3.2): kept when received, never sent.
#include <vector>

#include "engine/sctp/packet/chunk_type.h"
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamChunkList final : ParamBase<ParamChunkList> {
  std::vector<ChunkType> chunk_types;

  ParamChunkList() = default;
  explicit ParamChunkList(std::vector<ChunkType> types) : chunk_types(std::move(types)) {}
  // One chunk type per value byte; any byte value is accepted.
  static SctpResult<ParamChunkList> unmarshal_value(const SharedBytes& value);

  ParamType type() const override { return ParamType::ChunkList; }
  size_t value_length() const override { return chunk_types.size(); }
  std::string to_string() const override { return chunk_types_text(header().to_string(), chunk_types); }
  std::string debug_string() const override { return chunk_types_debug("ParamChunkList", chunk_types); }

 protected:
  void write_value(ByteWriter& w) const override {
    for (ChunkType t : chunk_types) w.u8(static_cast<uint8_t>(t));
  }
};

}  // namespace telvo::sctp
