#pragma once
// What a send queue tells the media pacer on every timeout step.
#include <cstdint>
#include <optional>

#include "engine/common/ids.h"
#include "engine/common/time.h"

namespace telvo::media {

// Names one send stream's queue: its media line and, for simulcast, its rid.
struct SendQueueId {
  Mid mid;
  std::optional<Rid> rid;
  bool operator==(const SendQueueId&) const = default;
  bool operator<(const SendQueueId& o) const {
    if (!(mid == o.mid)) return mid < o.mid;
    return rid < o.rid;
  }
};

// How urgent a queue's next packet is; lower goes first.
enum class QueuePriority : uint8_t { Media = 0, Padding = 1, Empty = 2 };

// One queue's state as of `created_at`, handed to the pacer.
struct PacerQueueReport {
  Instant created_at;
  uint64_t size = 0;  // bytes waiting
  uint32_t packet_count = 0;
  Duration queue_time_origin{0};  // time the waiting packets have waited in total
  OptInstant last_emitted;
  OptInstant first_unsent;  // queue time of the oldest waiting packet
  QueuePriority priority = QueuePriority::Empty;
  SendQueueId id;
  bool unpaced = false;
  bool use_for_padding = false;

  // Folds `other` into this report, for a stream that feeds several queues
  // into one: sums the amounts, keeps the earlier creation and first unsent,
  // the later emission and the more urgent priority.
  void merge(const PacerQueueReport& other);
};

}  // namespace telvo::media
