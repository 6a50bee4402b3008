#pragma once
// What a send stream's sender reports are made from: the stream's kind and
// cname (taken from its media line on the first timeout step), when it last
// reported, and the RTP timestamp and wall-clock instant of the newest
// packet queued, from which the report's RTP time is extrapolated.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/common/time.h"
#include "engine/sdp/model.h"

namespace telvo::media {

struct StreamTxReport {
  // The newest packetized payload.
  struct Latest {
    uint32_t rtp_time = 0;
    Instant wallclock;
    uint32_t clock_rate = 0;
  };

  // Unknown until the stream's media line is found: no reports until then.
  std::optional<sdp::MediaKind> kind;
  std::string cname;
  // Back at the base instant on a reset, so a reset stream reports at once.
  Instant last_sender_report = beginning_of_time();
  std::optional<Latest> latest;
};

// The RTP time a sender report carries at `now`: the newest packet's
// timestamp advanced by the whole microseconds since its wall-clock instant
// at its clock rate. 0 without a packet, without a clock rate or when the
// wall-clock instant lies after `now`.
uint64_t sender_report_rtp_time(const std::optional<StreamTxReport::Latest>& latest, Instant now);

}  // namespace telvo::media
