/*
 * Builds the two text forms of the opaque bytes; to_string leads with the header, while
 * debug_string names the field instead.
 */
#include "engine/sctp/params/param_heartbeat_info.h"

#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

std::string ParamHeartbeatInfo::to_string() const { return header().to_string() + " " + byte_string(heartbeat_information); }

std::string ParamHeartbeatInfo::debug_string() const { return "ParamHeartbeatInfo { heartbeat_information: " + byte_string(heartbeat_information) + " }"; }

}  // namespace telvo::sctp
