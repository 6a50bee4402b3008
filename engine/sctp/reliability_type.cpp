/*
 * Gives each reliability kind its name; a value outside the enum reads as "Reliable".
 */
#include "engine/sctp/reliability_type.h"

namespace telvo::sctp {

std::string debug_string(ReliabilityType type) {
  switch (type) {
    case ReliabilityType::Reliable: return "Reliable";
    case ReliabilityType::Rexmit: return "Rexmit";
    case ReliabilityType::Timed: return "Timed";
  }
  return "Reliable";
}

}  // namespace telvo::sctp
