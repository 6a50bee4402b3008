/*
 * Turns each value byte into one chunk type, keeping order and repeats; an empty value gives an
 * empty list.
 */
#include "engine/sctp/params/param_supported_extensions.h"

namespace telvo::sctp {

SctpResult<ParamSupportedExtensions> ParamSupportedExtensions::unmarshal_value(const SharedBytes& value) {
  ParamSupportedExtensions out;
  out.chunk_types.reserve(value.size());
  for (uint8_t b : value.span()) out.chunk_types.push_back(static_cast<ChunkType>(b));
  return out;
}

}  // namespace telvo::sctp
