#include "carrier/switches.h"

#include <cstdlib>
#include <cstring>

namespace telvo::carrier {

bool switch_value_on(const char* raw) { return raw == nullptr || std::strcmp(raw, "off") != 0; }

bool send_buffer_switch_on() {
  static const bool on = switch_value_on(std::getenv("TELVO_SCTP_SNDBUF"));
  return on;
}

bool rate_switch_on() {
  static const bool on = switch_value_on(std::getenv("TELVO_SCTP_RATE"));
  return on;
}

}  // namespace telvo::carrier
