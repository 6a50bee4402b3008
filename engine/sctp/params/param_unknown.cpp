/*
 * Prints a kept parameter; the readable form shows the generic unknown text, while the debug form
 * gives the type number.
 */
#include "engine/sctp/params/param_unknown.h"

#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

std::string ParamUnknown::to_string() const {
  return "ParamUnknown( " + header().to_string() + " " + byte_string(value) + " )";
}

std::string ParamUnknown::debug_string() const {
  return "ParamUnknown { typ: " + std::to_string(typ) + ", value: " + byte_string(value) + " }";
}

}  // namespace telvo::sctp
