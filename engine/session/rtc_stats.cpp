// The statistics part of the session loop. Snapshots come with the
// statistics code; until then none is taken.
#include "engine/session/rtc.h"

namespace telvo::rtc {

struct RtcStats {};

void RtcStatsDelete::operator()(RtcStats* stats) const { delete stats; }

std::unique_ptr<RtcStats, RtcStatsDelete> Rtc::make_stats(std::optional<Duration>) {
  return std::unique_ptr<RtcStats, RtcStatsDelete>(new RtcStats);
}

void Rtc::stats_handle_timeout(Instant) {}
std::optional<Event> Rtc::stats_poll_event() { return std::nullopt; }
OptInstant Rtc::stats_poll_timeout() const { return std::nullopt; }

}  // namespace telvo::rtc
