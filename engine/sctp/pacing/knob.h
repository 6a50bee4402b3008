#pragma once
// The association's environment switches: TELVO_SCTP_RATE (the pacer),
// TELVO_SCTP_FPS_RATE (its send-rate cap), TELVO_SCTP_SILENT (its halving on
// silent T3-rtx expiries) and TELVO_SCTP_TIMED_REPAIR. A switch is on unless
// its variable holds exactly "off".
#include <string_view>

namespace telvo::sctp {

inline constexpr std::string_view kKnobRate = "TELVO_SCTP_RATE";
inline constexpr std::string_view kKnobFpsRate = "TELVO_SCTP_FPS_RATE";
inline constexpr std::string_view kKnobSilent = "TELVO_SCTP_SILENT";
inline constexpr std::string_view kKnobTimedRepair = "TELVO_SCTP_TIMED_REPAIR";

// Reads one environment variable; none when it is unset.
using EnvironmentReader = const char* (*)(const char* name);

// The switch rule for a variable's value (null when unset).
bool knob_value_enabled(const char* value);

// Whether the switch named `variable` (one of the four above) is on. Each
// switch is read once per process, at its first query, through `read`; later
// queries and later changes of the environment change nothing. Safe from
// several threads at once.
bool sctp_knob_enabled(std::string_view variable, EnvironmentReader read = nullptr);

}  // namespace telvo::sctp
