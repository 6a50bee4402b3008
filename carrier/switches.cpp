/*
 * Reads two run-time switches; the send-buffer answer is fixed at its first call by a
 * function-local static.
 */
#include "carrier/switches.h"

#include <cstdlib>

#include "engine/sctp/pacing/knob.h"

namespace telvo::carrier {

bool send_buffer_switch_on() {
  static const bool on = sctp::knob_value_enabled(std::getenv("TELVO_SCTP_SNDBUF"));
  return on;
}

bool rate_switch_on() { return sctp::sctp_knob_enabled(sctp::kKnobRate); }

}  // namespace telvo::carrier
