#pragma once
// One outgoing RTP packet as the send path keeps it: the header values to
// write, the payload, and what the queues and the resend cache need.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/seq.h"
#include "engine/common/time.h"
#include "engine/media/rtp/extension_values.h"

namespace telvo::media {

struct RtpPacket {
  Pt pt;
  SeqNo seq;
  uint32_t time = 0;  // the RTP timestamp
  bool marker = false;
  Ssrc ssrc;
  ExtensionValues ext_vals;
  std::vector<uint8_t> payload;
  uint32_t clock_rate = 0;
  // When the packet was queued; not_happening() until the timeout step
  // counts it in.
  Instant timestamp = not_happening();
  // The frame's wall-clock instant (for sender reports).
  Instant wallclock;
  bool audio = false;
  // Goes into the resend cache once sent.
  bool nackable = false;
  OptInstant last_resend;
};

}  // namespace telvo::media
