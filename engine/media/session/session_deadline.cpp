// The media session's next deadline, as the engine's poll timeout folds it
// in: every source of timed work the session has.
#include <algorithm>

#include "engine/media/session/session.h"

namespace telvo::media {

namespace {
// The paced pacer steps at least this often while it has a timeout behind it.
constexpr Duration kPacerStep = std::chrono::milliseconds(40);
}  // namespace

OptInstant Session::media_deadline() {
  update_depacketize_deadlines();
  OptInstant earliest;
  auto take = [&](OptInstant candidate) {
    if (candidate && (!earliest || *candidate < *earliest)) earliest = candidate;
  };
  const auto& rx = streams_rx_.streams();

  // Reports.
  for (const auto& [ssrc, stream] : rx) take(report_due(ssrc, stream));
  for (const auto& [ssrc, stream] : streams_tx_) {
    const uint8_t selector = !stream.report_state.kind ? 2 : *stream.report_state.kind == sdp::MediaKind::Audio ? 0 : 1;
    take(Instant::after_index(stream.report_state.last_sender_report, selector, settings_.report_intervals));
  }

  // NACK and TWCC feedback.
  take(feedback_timeout());
  take(twcc_feedback_timeout());

  // Pacer.
  if (const PacedPacer* paced = pacer_.paced_state()) {
    if (const auto last = paced->last_timeout()) take(*last + kPacerStep);
  }
  take(pacer_.poll_instant());

  // Writes waiting: one leaves each media line per step.
  for (const auto& media : media_) {
    if (media.writes().empty()) continue;
    take(media.writes().front().due.value_or(beginning_of_time()));
  }

  // Frames held back for missing packets.
  for (auto& [mid, buffers] : buffers_) take(earliest_depacketize_deadline(buffers, settings_.hold_back));

  // Pausing: every stream's deadline counts, not only the first one's, or a
  // later stream would pause late.
  for (const auto& [ssrc, stream] : rx) take(stream.pause_deadline());

  // Packets queued but not yet given their queue instant, and keyframe or
  // bitrate requests waiting for the step.
  const bool uncounted = std::ranges::any_of(streams_tx_, [](const auto& kv) { return kv.second.has_uncounted(); });
  const bool requests = std::ranges::any_of(rx, [](const auto& kv) {
    return kv.second.pending_keyframe_request.has_value() || kv.second.remb_bitrate.has_value();
  });
  if (uncounted || requests) take(beginning_of_time());

  if (bwe_) take(bwe_->next_update());
  return earliest;
}

}  // namespace telvo::media
