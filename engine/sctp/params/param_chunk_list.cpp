/*
 * Casts each value byte straight to a chunk type, so order, duplicates and unlisted numbers
 * survive re-encoding.
 */
#include "engine/sctp/params/param_chunk_list.h"

namespace telvo::sctp {

SctpResult<ParamChunkList> ParamChunkList::unmarshal_value(const SharedBytes& value) {
  ParamChunkList out;
  out.chunk_types.reserve(value.size());
  for (uint8_t b : value.span()) out.chunk_types.push_back(static_cast<ChunkType>(b));
  return out;
}

}  // namespace telvo::sctp
