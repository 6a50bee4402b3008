/*
 * Builds the readable and debug texts of the cookie parameter, both through the same byte
 * formatter for the cookie.
 */
#include "engine/sctp/params/param_state_cookie.h"

#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

std::string ParamStateCookie::to_string() const { return header().to_string() + ": " + byte_string(cookie); }

std::string ParamStateCookie::debug_string() const { return "ParamStateCookie { cookie: " + byte_string(cookie) + " }"; }

}  // namespace telvo::sctp
