#pragma once
// ERROR (RFC 4960 section 3.3.10): reports error conditions; this stack closes on one as on an ABORT.
#include "engine/sctp/packet/chunk.h"
#include "engine/sctp/packet/error_cause.h"

namespace telvo::sctp {

struct ChunkError final : Chunk {
  ErrorCauseList error_causes;

  // Causes back to back; a malformed one fails with `ErrErrorCauseTooSmall`.
  static SctpResult<ChunkError> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::Error;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return error_causes_length(error_causes); }
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string to_string() const override { return error_causes_text(sctp::to_string(type()), error_causes); }
  std::string debug_string() const override { return "ChunkError { error_causes: " + error_causes_debug(error_causes) + " }"; }
};

}  // namespace telvo::sctp
