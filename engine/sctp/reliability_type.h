#pragma once
// Partial reliability of a message (RFC 3758): delivered for sure, given up
// after a number of retransmissions, or given up after a time.
#include <cstdint>
#include <string>

namespace telvo::sctp {

enum class ReliabilityType : uint8_t {
  Reliable = 0,
  Rexmit = 1,  // value: retransmissions allowed
  Timed = 2,   // value: milliseconds allowed
};

// The variant name, for debug forms.
std::string debug_string(ReliabilityType type);

}  // namespace telvo::sctp
