// The statistics part of the session: a snapshot at most once per
// statistics interval, taken at the end of the timeout handling, and its
// records handed out by the output loop. There is no media session yet, so
// a snapshot is one `PeerStats` record with the media fields empty.
#include "engine/session/rtc.h"
#include "engine/session/stats.h"

namespace telvo::rtc {

struct RtcStats : StatsSchedule {
  using StatsSchedule::StatsSchedule;
};

void RtcStatsDelete::operator()(RtcStats* stats) const { delete stats; }

std::unique_ptr<RtcStats, RtcStatsDelete> Rtc::make_stats(std::optional<Duration> interval) {
  if (!interval) return nullptr;
  return std::unique_ptr<RtcStats, RtcStatsDelete>(new RtcStats(*interval));
}

void Rtc::stats_handle_timeout(Instant now) {
  if (!stats_ || !stats_->take_due(now)) return;
  PeerStats peer;
  peer.timestamp = now;
  peer.received_bytes = received_bytes_;
  peer.sent_bytes = sent_bytes_;
  if (send_path_)
    peer.selected_pair =
        selected_pair_stats(send_path_->proto, send_path_->source, send_path_->destination, ice_.nominated_pair());
  stats_->push(std::move(peer));
  mark_both_dirty();
}

std::optional<Event> Rtc::stats_poll_event() {
  if (!stats_) return std::nullopt;
  auto record = stats_->pop();
  if (!record) return std::nullopt;
  return std::visit([](auto& r) { return Event{std::move(r)}; }, *record);
}

OptInstant Rtc::stats_poll_timeout() const { return stats_ ? stats_->next_due() : std::nullopt; }

}  // namespace telvo::rtc
