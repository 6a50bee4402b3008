#include "engine/sctp/queues/pending_queue.h"

#include <algorithm>
#include <limits>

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
    if (q->empty()) return std::nullopt;
  } else {
    q = unordered_.empty() ? &ordered_ : &unordered_;
    if (q->empty() || !q->front().beginning_fragment) return std::nullopt;
  }
  ChunkPayloadData chunk = std::move(q->front());
  q->pop_front();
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

bool PendingQueue::holds_message(uint64_t message_id) const {
  auto of = [message_id](const ChunkPayloadData& c) { return c.message_id == message_id; };
  return std::ranges::any_of(unordered_, of) || std::ranges::any_of(ordered_, of);
}

void PendingQueue::stamp_deadlines(Instant now, uint64_t first_message_id) {
  for (auto* q : {&ordered_, &unordered_}) {
    for (auto c = q->rbegin(); c != q->rend() && c->message_id >= first_message_id; ++c) {
      if (c->deadline || c->payload_type == PayloadProtocolIdentifier::Dcep || !c->reliability ||
          c->reliability->first != ReliabilityType::Timed)
        continue;
      const int64_t lifetime = int64_t{c->reliability->second} * 1'000'000;
      if (now.nanos() <= std::numeric_limits<int64_t>::max() - lifetime) c->deadline = now + Duration(lifetime);
    }
  }
}

PendingQueue::Removal PendingQueue::remove_message(uint64_t message_id) {
  if (selected_) {
    if (const auto* head = peek(); head && head->message_id == message_id) selected_ = false;
  }
  Removal removal;
  for (auto* q : {&unordered_, &ordered_}) {
    std::erase_if(*q, [&](ChunkPayloadData& c) {
      if (c.message_id != message_id) return false;
      removal.bytes += c.user_data.size();
      --chunk_count_;
      removal.last = std::move(c);
      return true;
    });
  }
  byte_total_ -= std::min(byte_total_, removal.bytes);
  return removal;
}

PendingQueue::Removal PendingQueue::drop_head_message() {
  const auto* head = peek();
  if (!head) return {};
  const bool ordered = !head->unordered;
  const uint16_t stream = head->stream_identifier;
  Removal removal = remove_message(head->message_id);
  selected_ = false;
  if (ordered) {
    for (auto& c : ordered_) {
      if (c.stream_identifier == stream) --c.stream_sequence_number;
    }
  }
  return removal;
}

}  // namespace telvo::sctp
