#pragma once
// What the peer's RTCP told one send stream: its last reception report, the
// loss it reported over time, the round-trip time, the keyframe and bitrate
// requests waiting for the output loop, and the counters the statistics
// read. Written by RTCP handling, read by the timeout step and the events.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/time.h"
#include "engine/media/rtcp/feedback_kind.h"
#include "engine/media/rtcp/rtcp_reports.h"

namespace telvo::media {

struct StreamTxFeedback {
  // The last report block naming the stream, `max_seq` extended to 64 bits
  // next to the last sequence number sent.
  struct StoredReport {
    ReceptionReport block;
    uint64_t max_seq = 0;
  };

  std::optional<StoredReport> last_report;
  // (extended highest sequence number, fraction lost / 255), kept only when
  // the stream was made with a loss history.
  std::optional<std::vector<std::pair<uint64_t, float>>> loss_history;
  std::optional<Duration> rtt;
  uint64_t nacks = 0;
  uint64_t plis = 0;
  uint64_t firs = 0;
  // Taken and reported by the output loop.
  std::optional<FeedbackKind> pending_keyframe_request;
  std::optional<double> remb_bitrate;
};

}  // namespace telvo::media
