/*
 * Puts the error's kind before its text; the stream operator prints the same line.
 */
#include "engine/session/ice/stun_error.h"

#include <ostream>

namespace telvo::rtc {

std::string StunError::display() const {
  return (kind == Kind::Io ? "STUN io: " : "STUN parse error: ") + text;
}

std::ostream& operator<<(std::ostream& out, const StunError& error) { return out << error.display(); }

}  // namespace telvo::rtc
