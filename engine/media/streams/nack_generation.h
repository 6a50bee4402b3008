#pragma once
// Generic NACKs (RFC 4585 section 6.2.1) from a receive stream's NACK
// register: which missing packets to ask for again, and how often.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/time.h"
#include "engine/media/rtcp/rtcp_feedback.h"
#include "engine/media/streams/nack_register.h"

namespace telvo::media {

// A packet is asked for at most this many times.
inline constexpr uint8_t kMaxNackRequests = 5;

// How long to wait before asking for a packet again: the round-trip time
// (100 ms when unknown) plus 5 ms.
Duration nack_resend_delay(std::optional<Duration> rtt);

// The (packet id, bitmask) pairs asking for the missing numbers of
// `register_` that may be asked for at `now`; each number asked for is
// marked requested at `now`.
std::vector<NackEntry> nack_pairs(NackRegister& register_, Instant now, Duration resend_delay);

// The pairs as NACK items about `media`, 31 pairs to an item.
std::vector<Nack> nack_items(Ssrc sender, Ssrc media, std::span<const NackEntry> pairs);

}  // namespace telvo::media
