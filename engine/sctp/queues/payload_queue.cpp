/*
 * Keeps DATA chunks in a deque sorted by TSN, with a parallel deque of the TSNs themselves, so one
 * index serves both. Each insertion or removal has to touch both deques at the same position and
 * adjust the byte total. Lookups by TSN go through index_of, while release_chunk and
 * abandon_message empty payloads in place and leave the entries for pop or forget_up_to.
 */
#include "engine/sctp/queues/payload_queue.h"

#include <algorithm>

#include "engine/sctp/serial.h"

namespace telvo::sctp {

bool PayloadQueue::push(ChunkPayloadData chunk, uint32_t cumulative_tsn) {
  if (!serial_after(chunk.tsn, cumulative_tsn) || contains(chunk.tsn)) {
    duplicate_tsns_.push_back(chunk.tsn);
    return false;
  }
  insert(std::move(chunk));
  return true;
}

ChunkPayloadData& PayloadQueue::push_inflight(ChunkPayloadData chunk) {
  if (chunk.deadline) has_deadlines_ = true;
  return insert(std::move(chunk));
}

// Scans the whole queue and subtracts the sum once at the end. Chunks already released have empty
// payloads and add 0, so a repeated call returns 0.
uint64_t PayloadQueue::abandon_message(uint64_t message_id) {
  uint64_t n = 0;
  for (auto& chunk : chunks_) {
    if (chunk.message_id != message_id) continue;
    n += chunk.user_data.size();
    chunk.user_data = SharedBytes();
    chunk.abandoned = true;
    chunk.retransmit = false;
  }
  subtract(n);
  return n;
}

std::optional<size_t> PayloadQueue::index_of(uint32_t tsn) const {
  if (sorted_tsns_.empty()) return std::nullopt;
  // Unsigned subtraction handles TSN wraparound: with 4294967295 in front, TSN 1 is at distance 2.
  // A TSN before the front gives a huge distance and fails the size check.
  const uint32_t distance = tsn - sorted_tsns_.front();
  if (distance < sorted_tsns_.size() && sorted_tsns_[distance] == tsn) return distance;
  // Gaps make the distance too large. With 10, 12 and 13 stored, TSN 12 has distance 2, but that
  // slot holds 13; the bisection finds it at index 1.
  const auto at = std::partition_point(sorted_tsns_.begin(), sorted_tsns_.end(),
                                       [tsn](uint32_t stored) { return serial_before(stored, tsn); });
  if (at == sorted_tsns_.end() || *at != tsn) return std::nullopt;
  return static_cast<size_t>(at - sorted_tsns_.begin());
}

ChunkPayloadData& PayloadQueue::insert(ChunkPayloadData chunk) {
  const uint32_t tsn = chunk.tsn;
  byte_total_ += chunk.user_data.size();
  // New TSNs almost always come last; the bisection is for the rest.
  if (sorted_tsns_.empty() || serial_after(tsn, sorted_tsns_.back())) {
    sorted_tsns_.push_back(tsn);
    return chunks_.emplace_back(std::move(chunk));
  }
  const auto at = std::partition_point(sorted_tsns_.begin(), sorted_tsns_.end(),
                                       [tsn](uint32_t stored) { return serial_before(stored, tsn); });
  const auto index = at - sorted_tsns_.begin();
  if (at != sorted_tsns_.end() && *at == tsn) {
    // A TSN stored again replaces the chunk (callers check before).
    subtract(chunks_[static_cast<size_t>(index)].user_data.size());
    return chunks_[static_cast<size_t>(index)] = std::move(chunk);
  }
  sorted_tsns_.insert(at, tsn);
  // Inserting in the middle of a deque invalidates pointers and references to its elements, unlike
  // the append above, so pointers from an earlier get must not be used afterwards.
  return *chunks_.insert(chunks_.begin() + index, std::move(chunk));
}

std::optional<ChunkPayloadData> PayloadQueue::pop(uint32_t tsn) {
  if (sorted_tsns_.empty() || sorted_tsns_.front() != tsn) return std::nullopt;
  sorted_tsns_.pop_front();
  std::optional<ChunkPayloadData> chunk(std::move(chunks_.front()));
  chunks_.pop_front();
  // The size is read from the popped chunk, since the stored one has been moved from and removed.
  subtract(chunk->user_data.size());
  return chunk;
}

void PayloadQueue::forget_up_to(uint32_t tsn) {
  while (!sorted_tsns_.empty() && !serial_after(sorted_tsns_.front(), tsn)) {
    subtract(chunks_.front().user_data.size());
    chunks_.pop_front();
    sorted_tsns_.pop_front();
  }
}

bool PayloadQueue::holds_stream(uint16_t stream_id) const {
  for (const auto& chunk : chunks_) {
    if (chunk.stream_identifier == stream_id) return true;
  }
  return false;
}

uint64_t PayloadQueue::release_chunk(uint32_t tsn) {
  auto* chunk = get(tsn);
  if (!chunk) return 0;
  chunk->acked = true;
  chunk->retransmit = false;
  const uint64_t n = chunk->user_data.size();
  subtract(n);
  chunk->user_data = SharedBytes();
  return n;
}

ChunkPayloadData* PayloadQueue::get(uint32_t tsn) {
  const auto index = index_of(tsn);
  return index ? &chunks_[*index] : nullptr;
}

std::optional<uint32_t> PayloadQueue::largest_tsn() const {
  if (sorted_tsns_.empty()) return std::nullopt;
  return sorted_tsns_.back();
}

// Reads the chunks directly in TSN order; acknowledged or abandoned entries still stored are
// passed over, and none is returned if nothing else remains.
std::optional<uint32_t> PayloadQueue::first_outstanding_tsn() const {
  for (const auto& chunk : chunks_) {
    if (!chunk.acked && !chunk.abandoned) return chunk.tsn;
  }
  return std::nullopt;
}

}  // namespace telvo::sctp
