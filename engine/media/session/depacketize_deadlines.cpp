// The give-up deadlines of the video depacketizing buffers: a frame still
// missing packets waits as long as a retransmission could take to come.
#include <algorithm>

#include "engine/media/session/session.h"

namespace telvo::media {

namespace {

// Without a round-trip time, what three round trips are taken to be.
constexpr Duration kUnknownRttWait = std::chrono::milliseconds(300);
constexpr int kRoundTrips = 3;
// The shortest wait: NACKs go out at most every 33 ms and the peer paces
// its resends, so on a path of a few milliseconds three round trips pass
// before the first NACK could be answered, and every loss would cost a
// keyframe.
constexpr Duration kMinRepairWait = std::chrono::milliseconds(100);

// The earliest arrival of the buffer's first frame, complete or not: the
// packets from the first one carrying data up to the next media time.
OptInstant first_frame_arrival(const DepacketizingBuffer& buffer) {
  const auto& entries = buffer.entries();
  auto head = std::ranges::find_if(entries, [](const DepacketizingBuffer::Entry& e) { return !e.is_padding(); });
  if (head == entries.end()) return std::nullopt;
  Instant earliest = head->arrival;
  for (auto it = head; it != entries.end() && it->time == head->time; ++it) earliest = std::min(earliest, it->arrival);
  return earliest;
}

}  // namespace

void Session::update_depacketize_deadlines() {
  for (const Media& media : media_) {
    if (media.is_audio()) continue;
    auto line = buffers_.find(media.mid());
    if (line == buffers_.end()) continue;
    for (auto& [key, buffer] : line->second) {
      const OptInstant arrival = first_frame_arrival(buffer);
      if (!arrival) {
        buffer.set_give_up_deadline(std::nullopt);
        continue;
      }
      const StreamRx* stream = streams_rx_.find_stream(media.mid(), key.second);
      const Duration wait =
          stream && stream->rtt ? std::max(*stream->rtt * kRoundTrips, kMinRepairWait) : kUnknownRttWait;
      buffer.set_give_up_deadline(*arrival + wait);
    }
  }
}

}  // namespace telvo::media
