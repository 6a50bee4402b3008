#pragma once
// The round-trip time that a report block (or a DLRR item) gives: the
// compact NTP time of its arrival minus the echoed reference time and the
// peer's holding delay (RFC 3550 section 6.4.1).
#include <cstdint>
#include <optional>

#include "engine/common/time.h"

namespace telvo::media {

// None when the peer reports no delay (it has not seen our report yet) or
// when the arrival lies before the reference time plus the delay.
// `delay` is in units of 1/65536 s.
std::optional<Duration> rtt_from_report(Instant now, uint32_t reference, uint32_t delay);

}  // namespace telvo::media
