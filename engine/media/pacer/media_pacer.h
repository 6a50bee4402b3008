#pragma once
// The media session's pacer, in the kind fixed when the session is built.
#include <variant>

#include "engine/media/pacer/immediate_pacer.h"
#include "engine/media/pacer/paced_pacer.h"

namespace telvo::media {

// Decides which send queue gives up its next packet and when the engine
// should poll again: immediate without bandwidth estimation, paced with it.
class MediaPacer {
 public:
  static MediaPacer immediate() { return MediaPacer(ImmediatePacer{}); }
  static MediaPacer paced(Bitrate initial_bitrate) { return MediaPacer(PacedPacer(initial_bitrate)); }

  // Takes the reports of all queues at `now`.
  void handle_timeout(Instant now, std::vector<PacerQueueReport> reports);
  std::optional<SendQueueId> poll_queue();
  void register_send(Instant now, uint64_t bytes, const SendQueueId& queue);
  // Rates from a bandwidth estimate; the immediate kind has none.
  void set_rates(Bitrate estimate, bool overuse, bool padding_possible);
  std::optional<PaddingRequest> take_padding_request();
  // Immediate: the poll-again instant; paced: the next poll instant.
  OptInstant poll_instant() const;

  // The paced pacer, or null in the immediate kind.
  const PacedPacer* paced_state() const { return std::get_if<PacedPacer>(&kind_); }

 private:
  explicit MediaPacer(std::variant<ImmediatePacer, PacedPacer> kind) : kind_(std::move(kind)) {}
  std::variant<ImmediatePacer, PacedPacer> kind_;
};

}  // namespace telvo::media
