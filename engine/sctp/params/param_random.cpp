/*
 * Builds the two text forms of the random bytes, both through byte_string; only to_string includes
 * the header.
 */
#include "engine/sctp/params/param_random.h"

#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

std::string ParamRandom::to_string() const { return header().to_string() + " " + byte_string(random_data); }

std::string ParamRandom::debug_string() const { return "ParamRandom { random_data: " + byte_string(random_data) + " }"; }

}  // namespace telvo::sctp
