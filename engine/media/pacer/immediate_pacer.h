#pragma once
// The pacer used without bandwidth estimation: every queued packet may go
// at once, queues taking turns.
#include <map>
#include <optional>
#include <vector>

#include "engine/media/pacer/send_queue.h"

namespace telvo::media {

// Sends as fast as the engine polls, round robin over the queues that hold
// packets: the queue sent on least recently goes first.
class ImmediatePacer {
 public:
  void handle_timeout(std::vector<PacerQueueReport> reports);
  // The queue to take one packet from, or none when nothing waits.
  std::optional<SendQueueId> poll_queue();
  void register_send(Instant now, const SendQueueId& queue);
  // When the engine should poll again: at once after a queue was chosen.
  OptInstant poll_instant() const { return poll_again_; }

 private:
  std::vector<PacerQueueReport> reports_;
  std::map<SendQueueId, Instant> last_send_;
  OptInstant poll_again_;
};

}  // namespace telvo::media
