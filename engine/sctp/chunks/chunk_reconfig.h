#pragma once
// RE-CONFIG (RFC 6525 section 3.1): one or two stream reconfiguration
// parameters. The first is padded to 4 bytes when a second follows.
#include <optional>

#include "engine/sctp/packet/chunk.h"
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ChunkReconfig final : Chunk {
  std::optional<ParamBox> param_a;
  std::optional<ParamBox> param_b;

  // Takes the parameters as they come; check() judges the combination.
  static SctpResult<ChunkReconfig> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::Reconfig;
  ChunkType type() const override { return kType; }
  size_t value_length() const override;
  // Refuses a chunk without parameter A (`ErrChunkReconfigInvalidParamA`).
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  // Parameter A must be present; with a B, the pair must be one that RFC 6525
  // section 3.1 allows (`ErrChunkReconfigInvalidParamCombination`).
  SctpResult<void> check() const override;
  std::string to_string() const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
