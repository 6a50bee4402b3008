#pragma once
// Turns the session's queue of outgoing RTCP items into compound packets
// that fit the MTU: items are ordered by rank, lists of like items merged,
// empty ones removed, and as many as fit written and protected with SRTCP.
// The media session calls this before it sends any RTP.
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "engine/media/rtcp/rtcp.h"
#include "engine/media/srtp/srtp_context.h"

namespace telvo::media {

// Told about every item taken off the queue into a packet (the session's
// raw-packet log).
using RtcpWrittenFn = std::function<void(const Rtcp&)>;

// The plain compound packet of the items at the front of `queue`, at most
// (MTU rounded down to 4) - 20 bytes, leaving room for SRTCP. Items that do
// not fit stay queued for the next packet; an item too big for an empty
// packet is dropped, so it cannot hold back the queue. None when nothing (or
// nothing of 8 bytes or more, the least SRTCP can protect) was written.
std::optional<std::vector<uint8_t>> build_rtcp_compound(std::deque<Rtcp>& queue, size_t mtu,
                                                        const RtcpWrittenFn& on_written = {});

// The next SRTCP datagram from `queue`: `build_rtcp_compound`, then
// protection with `srtcp` at its next index. Without a context the written
// items are gone and the result is none.
std::optional<std::vector<uint8_t>> write_rtcp_compound(std::deque<Rtcp>& queue, size_t mtu, SrtpContext* srtcp,
                                                        const RtcpWrittenFn& on_written = {});

}  // namespace telvo::media
