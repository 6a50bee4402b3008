/*
 * Queues written chunks in an unordered and an ordered deque and hands them out one at a time.
 * Taking a first fragment that does not end its message selects that deque, and later takes stay
 * with it until the ending fragment clears the selection.
 */
#include "engine/sctp/pending_queue.h"

#include <algorithm>

namespace telvo::sctp {

void PendingQueue::push(ChunkPayloadData chunk) {
  ++chunk_count_;
  byte_total_ += chunk.user_data.size();
  (chunk.unordered ? unordered_ : ordered_).push_back(std::move(chunk));
}

const ChunkPayloadData* PendingQueue::peek() const {
  const auto& q = selected_ ? (unordered_selected_ ? unordered_ : ordered_) : (unordered_.empty() ? ordered_ : unordered_);
  return q.empty() ? nullptr : &q.front();
}

std::optional<ChunkPayloadData> PendingQueue::take() {
  std::deque<ChunkPayloadData>* q;
  if (selected_) {
    q = unordered_selected_ ? &unordered_ : &ordered_;
    // The rest of the selected message may not be pushed yet; the selection stays, so the other
    // deque keeps waiting.
    if (q->empty()) return std::nullopt;
  } else {
    q = unordered_.empty() ? &ordered_ : &unordered_;
    if (q->empty() || !q->front().beginning_fragment) return std::nullopt;
  }
  ChunkPayloadData chunk = std::move(q->front());
  q->pop_front();
  // A message of one fragment both begins and ends here, so it never sets a selection.
  if (selected_) {
    if (chunk.ending_fragment) selected_ = false;
  } else if (!chunk.ending_fragment) {
    selected_ = true;
    unordered_selected_ = chunk.unordered;
  }
  --chunk_count_;
  byte_total_ -= std::min<uint64_t>(byte_total_, chunk.user_data.size());
  return chunk;
}

bool PendingQueue::holds_stream(uint16_t stream_id) const {
  auto of = [stream_id](const ChunkPayloadData& c) { return c.stream_identifier == stream_id; };
  return std::ranges::any_of(unordered_, of) || std::ranges::any_of(ordered_, of);
}

}  // namespace telvo::sctp
