#pragma once
// The RFC 3550 report block a receive stream sends about its source, and
// the arithmetic behind its fields.
#include <cstdint>
#include <optional>

#include "engine/common/time.h"
#include "engine/media/rtcp/rtcp_reports.h"
#include "engine/media/streams/stream_rx.h"

namespace telvo::media {

// The loss since the previous report in 1/256: 0 when nothing was expected
// or nothing was lost (duplicates can make more arrive than expected).
uint8_t fraction_lost(int64_t expected_interval, int64_t received_interval);

// The cumulative loss as the 24-bit wire field: `expected - received`
// clamped to the signed 24-bit range, not sign-extended.
uint32_t cumulative_lost_field(int64_t expected, int64_t received);

// The interarrival jitter in RTP timestamp units, rounded half away from
// zero and clamped to 32 bits.
uint32_t jitter_in_rtp_units(double jitter_us, uint32_t clock_rate);

// The time from `since` to `now` in units of 1/65536 s, saturating; 0 when
// `since` lies after `now`.
uint32_t compact_delay(Instant since, Instant now);

// The stream's report block at `now`, or none before its registers hold a
// packet. Moves the stream's expected and received counts of the last
// report to the values reported.
std::optional<ReceptionReport> build_report_block(StreamRx& stream, Instant now);

}  // namespace telvo::media
