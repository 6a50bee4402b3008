#pragma once
// NTP timestamps (RFC 5905: seconds since 1900 in 32.32 fixed point) and the
// wall-clock times they carry in sender reports and extended reports.
#include <cstdint>

#include "engine/common/time.h"

namespace telvo::media {

// A wall-clock time as the duration since the UNIX epoch.
using UnixTime = Duration;

// The 64-bit NTP time of a wall-clock time, saturating at both ends; times
// before the UNIX epoch give 0.
uint64_t ntp_from_unix(UnixTime t);

// The wall-clock time of a 64-bit NTP time, to the nearest nanosecond; NTP
// times before the UNIX epoch give the epoch.
UnixTime unix_from_ntp(uint64_t ntp);

// The middle 32 bits of a 64-bit NTP time, as report blocks echo it.
constexpr uint32_t compact_ntp(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }

}  // namespace telvo::media
