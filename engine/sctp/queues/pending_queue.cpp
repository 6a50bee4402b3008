/*
 * Holds chunks waiting for a TSN in one unordered deque and one ordered deque per stream, and
 * decides which goes next. head makes that choice for both peek and take: a message already begun,
 * then unordered chunks, then the ordered stream whose turn it is. take moves the turn on and
 * updates the counts, while the removal methods drop whole messages. Empty ordered deques are
 * erased, so a stream found in the map has a chunk waiting.
 */
#include "engine/sctp/queues/pending_queue.h"

#include <algorithm>
#include <limits>

namespace telvo::sctp {

void PendingQueue::push(ChunkPayloadData chunk) {
  ++chunk_count_;
  byte_total_ += chunk.user_data.size();
  stream_bytes_[chunk.stream_identifier] += chunk.user_data.size();
  (chunk.unordered ? unordered_ : ordered_[chunk.stream_identifier]).push_back(std::move(chunk));
}

std::optional<PendingQueue::Head> PendingQueue::head() const {
  if (selected_) return selected_;
  // The stream number is a filler here, as queue_of ignores it for unordered heads.
  if (!unordered_.empty()) return Head{true, 0};
  if (ordered_.empty()) return std::nullopt;
  // The first stream at or after the turn, wrapping.
  auto it = ordered_.lower_bound(turn_);
  // With the turn at 5 and streams 2 and 9 waiting, stream 9 is next; if only 2 waits, the search
  // runs off the end and wraps to it.
  return Head{false, (it == ordered_.end() ? ordered_.begin() : it)->first};
}

// Templated on the queue's constness so that peek and take share it. Null means the stream has no
// deque, which happens when a selected message has its remaining fragments still unwritten.
template <typename Self>
auto PendingQueue::queue_of(Self& self, Head h) -> decltype(&self.unordered_) {
  if (h.unordered) return &self.unordered_;
  const auto it = self.ordered_.find(h.stream);
  return it == self.ordered_.end() ? nullptr : &it->second;
}

const ChunkPayloadData* PendingQueue::peek() const {
  const auto h = head();
  const Chunks* q = h ? queue_of(*this, *h) : nullptr;
  return q == nullptr || q->empty() ? nullptr : &q->front();
}

// Call this after the chunks have left their deque, because holds_stream below must see just what
// remains.
void PendingQueue::count_out(uint16_t stream, uint64_t chunks, uint64_t bytes) {
  chunk_count_ -= std::min(chunk_count_, chunks);
  byte_total_ -= std::min(byte_total_, bytes);
  if (auto waiting = stream_bytes_.find(stream); waiting != stream_bytes_.end()) {
    waiting->second -= std::min(waiting->second, bytes);
    // Zero bytes alone do not prove the stream idle, since chunks with empty payloads may still
    // wait.
    if (waiting->second == 0 && !holds_stream(stream)) stream_bytes_.erase(waiting);
  }
}

std::optional<ChunkPayloadData> PendingQueue::take() {
  const auto h = head();
  Chunks* q = h ? queue_of(*this, *h) : nullptr;
  if (q == nullptr || q->empty() || (!selected_ && !q->front().beginning_fragment)) return std::nullopt;
  ChunkPayloadData chunk = std::move(q->front());
  q->pop_front();
  if (!chunk.unordered && q->empty()) ordered_.erase(chunk.stream_identifier);
  if (!chunk.unordered) {
    if (chunk.stream_identifier != turn_) {
      turn_ = chunk.stream_identifier;  // the streams before it had nothing waiting
      turn_sent_ = 0;
    }
    turn_sent_ += chunk.user_data.size();
    // The turn passes on only at the end of a message, so a large message may exceed the limit but
    // is not split. The cast wraps stream 65535 to 0.
    if (chunk.ending_fragment && turn_sent_ >= kTurnBytes) {
      turn_ = static_cast<uint16_t>(chunk.stream_identifier + 1);
      turn_sent_ = 0;
    }
  }
  if (chunk.ending_fragment) {
    selected_.reset();
  } else if (!selected_) {
    selected_ = Head{chunk.unordered, chunk.stream_identifier};
  }
  count_out(chunk.stream_identifier, 1, chunk.user_data.size());
  return chunk;
}

bool PendingQueue::holds_stream(uint16_t stream_id) const {
  return ordered_.contains(stream_id) ||
         std::ranges::any_of(unordered_, [stream_id](const ChunkPayloadData& c) { return c.stream_identifier == stream_id; });
}

bool PendingQueue::holds_message(uint64_t message_id) const {
  auto of = [message_id](const ChunkPayloadData& c) { return c.message_id == message_id; };
  return std::ranges::any_of(unordered_, of) ||
         std::ranges::any_of(ordered_, [&](const auto& kv) { return std::ranges::any_of(kv.second, of); });
}

uint64_t PendingQueue::stream_bytes(uint16_t stream_id) const {
  const auto it = stream_bytes_.find(stream_id);
  return it == stream_bytes_.end() ? 0 : it->second;
}

void PendingQueue::stamp_deadlines(Instant now, uint64_t first_message_id) {
  auto stamp = [&](Chunks& q) {
    // Walks back from the newest chunk and stops at the first older message, which relies on
    // message ids not decreasing along each deque.
    for (auto c = q.rbegin(); c != q.rend() && c->message_id >= first_message_id; ++c) {
      if (c->deadline || c->payload_type == PayloadProtocolIdentifier::Dcep || !c->reliability ||
          c->reliability->first != ReliabilityType::Timed)
        continue;
      // Milliseconds to nanoseconds, widened first: 250 becomes 250,000,000.
      const int64_t lifetime = int64_t{c->reliability->second} * 1'000'000;
      // Comparing against the maximum minus the lifetime avoids overflow in the test itself; a
      // deadline that would not fit is left unset.
      if (now.nanos() <= std::numeric_limits<int64_t>::max() - lifetime) c->deadline = now + Duration(lifetime);
    }
  };
  stamp(unordered_);
  for (auto& [stream, q] : ordered_) stamp(q);
}

PendingQueue::Removal PendingQueue::remove_message(uint64_t message_id) {
  // Done before the removal, while peek can still see the message. A selection of another message
  // is kept, so that one is still finished first.
  if (selected_) {
    if (const auto* head = peek(); head && head->message_id == message_id) selected_.reset();
  }
  Removal removal;
  uint64_t chunks = 0;
  auto remove_from = [&](Chunks& q) {
    std::erase_if(q, [&](ChunkPayloadData& c) {
      if (c.message_id != message_id) return false;
      removal.bytes += c.user_data.size();
      ++chunks;
      removal.last = std::move(c);
      return true;
    });
  };
  remove_from(unordered_);
  for (auto it = ordered_.begin(); it != ordered_.end();) {
    remove_from(it->second);
    it = it->second.empty() ? ordered_.erase(it) : std::next(it);
  }
  // The chunks of one message are all of its stream.
  if (removal.last) count_out(removal.last->stream_identifier, chunks, removal.bytes);
  return removal;
}

PendingQueue::Removal PendingQueue::drop_head_message() {
  const auto* head = peek();
  if (!head) return {};
  // Copied now because remove_message destroys the chunk that head points to.
  const bool ordered = !head->unordered;
  const uint16_t stream = head->stream_identifier;
  Removal removal = remove_message(head->message_id);
  selected_.reset();
  if (ordered) {
    if (auto q = ordered_.find(stream); q != ordered_.end()) {
      // Closes the gap in the stream's numbering: if message 7 is dropped, the waiting 8 and 9
      // become 7 and 8.
      for (auto& c : q->second) --c.stream_sequence_number;
    }
  }
  return removal;
}

}  // namespace telvo::sctp
