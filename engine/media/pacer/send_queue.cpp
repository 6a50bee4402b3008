/*
 * Folds one queue report into another. An absent instant gives way to a present one, while the
 * receiving report keeps its own id and its unpaced and padding flags.
 */
#include "engine/media/pacer/send_queue.h"

#include <algorithm>

namespace telvo::media {

void PacerQueueReport::merge(const PacerQueueReport& other) {
  created_at = std::min(created_at, other.created_at);
  size += other.size;
  packet_count += other.packet_count;
  queue_time_origin += other.queue_time_origin;
  if (other.last_emitted && (!last_emitted || *other.last_emitted > *last_emitted)) last_emitted = other.last_emitted;
  if (other.first_unsent && (!first_unsent || *other.first_unsent < *first_unsent)) first_unsent = other.first_unsent;
  priority = std::min(priority, other.priority);
}

}  // namespace telvo::media
