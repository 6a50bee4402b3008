#pragma once
// Supported Extensions (RFC 5061 section 4.2.7): the chunk types a peer can take beyond RFC 4960.
#include <vector>

#include "engine/sctp/packet/chunk_type.h"
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamSupportedExtensions final : ParamBase<ParamSupportedExtensions> {
  std::vector<ChunkType> chunk_types;

  ParamSupportedExtensions() = default;
  explicit ParamSupportedExtensions(std::vector<ChunkType> types) : chunk_types(std::move(types)) {}
  // One chunk type per value byte; any byte value is accepted.
  static SctpResult<ParamSupportedExtensions> unmarshal_value(const SharedBytes& value);

  ParamType type() const override { return ParamType::SupportedExt; }
  size_t value_length() const override { return chunk_types.size(); }
  std::string to_string() const override { return chunk_types_text(header().to_string(), chunk_types); }
  std::string debug_string() const override { return chunk_types_debug("ParamSupportedExtensions", chunk_types); }

 protected:
  void write_value(ByteWriter& w) const override {
    for (ChunkType t : chunk_types) w.u8(static_cast<uint8_t>(t));
  }
};

}  // namespace telvo::sctp
