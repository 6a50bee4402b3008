#pragma once
// Retransmission timing of the ICE agent's connectivity checks (RFC 8445
// section 14, RFC 5389 section 7.2.1), kept in one place so the schedule,
// the pruning rule and the age limit of queued requests agree.
#include <chrono>
#include <cstdint>

#include "engine/common/time.h"

namespace telvo::rtc {

struct StunTiming {
  // N: the most attempts a pair holds, and the exponent cap of the back-off.
  uint32_t max_retransmits = 9;
  Duration initial_rto = std::chrono::milliseconds(250);
  Duration max_rto = std::chrono::seconds(3);

  // The wait before the next check of a pair that holds `n` attempts: zero
  // for none, else min(initial RTO x 2^min(n-1, N), maximum RTO) in whole
  // milliseconds (250, 500, 1000, 2000, then 3000 ms with the defaults).
  Duration resend_delay(uint64_t n) const;

  // How long a binding request may wait for the remote credentials: the
  // resend delays of 2 to N plus that of N (21.5 s with the defaults).
  Duration max_request_age() const;
};

}  // namespace telvo::rtc
