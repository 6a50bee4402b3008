/*
 * Forwards each call to whichever of the two pacers the variant holds. Calls that both answer
 * alike go through a visit; those whose arguments differ, or that only the paced kind supports,
 * test for the paced kind first.
 */
#include "engine/media/pacer/media_pacer.h"

namespace telvo::media {

void MediaPacer::handle_timeout(Instant now, std::vector<PacerQueueReport> reports) {
  if (auto* p = std::get_if<PacedPacer>(&kind_)) {
    p->handle_timeout(now, std::move(reports));
  } else {
    std::get<ImmediatePacer>(kind_).handle_timeout(std::move(reports));
  }
}

std::optional<SendQueueId> MediaPacer::poll_queue() {
  return std::visit([](auto& p) { return p.poll_queue(); }, kind_);
}

void MediaPacer::register_send(Instant now, uint64_t bytes, const SendQueueId& queue) {
  if (auto* p = std::get_if<PacedPacer>(&kind_)) {
    p->register_send(now, bytes);
  } else {
    // Turn-taking needs the queue but not the size, whereas the paced kind charges bytes to a debt
    // shared by all queues.
    std::get<ImmediatePacer>(kind_).register_send(now, queue);
  }
}

void MediaPacer::set_rates(Bitrate estimate, bool overuse, bool padding_possible) {
  if (auto* p = std::get_if<PacedPacer>(&kind_)) p->set_rates(estimate, overuse, padding_possible);
}

std::optional<PaddingRequest> MediaPacer::take_padding_request() {
  if (auto* p = std::get_if<PacedPacer>(&kind_)) return p->take_padding_request();
  return std::nullopt;
}

OptInstant MediaPacer::poll_instant() const {
  return std::visit([](const auto& p) { return p.poll_instant(); }, kind_);
}

}  // namespace telvo::media
