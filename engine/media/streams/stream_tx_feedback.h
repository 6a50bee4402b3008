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
  // The loss history keeps no more reports than this: a snapshot takes it
  // down to its newest entry, but without statistics (or with a peer that
  // reports far faster than the snapshots come) nothing else would.
  static constexpr size_t kMaxLossHistory = 64;

  // Appends one report's loss to the history, dropping the oldest entry
  // once it holds kMaxLossHistory.
  void record_loss(uint64_t max_seq, float fraction) {
    if (loss_history.size() >= kMaxLossHistory) loss_history.erase(loss_history.begin());
    loss_history.emplace_back(max_seq, fraction);
  }

  std::optional<StoredReport> last_report;
  // (extended highest sequence number, fraction lost / 255) per report,
  // the base the statistics weigh the stream's loss from.
  std::vector<std::pair<uint64_t, float>> loss_history;
  std::optional<Duration> rtt;
  uint64_t nacks = 0;
  uint64_t plis = 0;
  uint64_t firs = 0;
  // Taken and reported by the output loop.
  std::optional<FeedbackKind> pending_keyframe_request;
  std::optional<double> remb_bitrate;
};

}  // namespace telvo::media
