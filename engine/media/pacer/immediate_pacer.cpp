/*
 * Hands out waiting packets one per poll, from the queue with the oldest registered send. The
 * turns work only if each send is registered before the next poll.
 */
#include "engine/media/pacer/immediate_pacer.h"

namespace telvo::media {

void ImmediatePacer::handle_timeout(std::vector<PacerQueueReport> reports) {
  reports_ = std::move(reports);
  poll_again_.reset();
}

std::optional<SendQueueId> ImmediatePacer::poll_queue() {
  PacerQueueReport* pick = nullptr;
  OptInstant pick_sent;
  for (auto& r : reports_) {
    if (r.packet_count == 0) continue;
    const auto it = last_send_.find(r.id);
    const OptInstant sent = it == last_send_.end() ? OptInstant() : OptInstant(it->second);
    // Never sent counts as earliest; a tie keeps the earlier report.
    if (!pick || (sent && pick_sent && *sent < *pick_sent) || (!sent && pick_sent)) {
      pick = &r;
      pick_sent = sent;
    }
  }
  if (!pick) return std::nullopt;
  // Repeated polls within one timeout step count the report down, so they cannot hand out more
  // packets than were reported.
  --pick->packet_count;
  poll_again_ = pick->created_at;
  return pick->id;
}

void ImmediatePacer::register_send(Instant now, const SendQueueId& queue) { last_send_[queue] = now; }

}  // namespace telvo::media
