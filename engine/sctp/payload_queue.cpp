/*
 * Stores DATA chunks in a hash map by TSN, beside a deque of the same TSNs in serial order and a
 * running total of payload bytes. Chunks enter through push, which filters duplicates, or
 * push_inflight, which does not, and leave from the front through pop or forget_up_to. The map and
 * the deque must change together, because pop relies on finding a map node for the TSN at the
 * front.
 */
#include "engine/sctp/payload_queue.h"

#include <algorithm>

#include "engine/sctp/serial.h"

namespace telvo::sctp {

bool PayloadQueue::push(ChunkPayloadData chunk, uint32_t cumulative_tsn) {
  if (!serial_after(chunk.tsn, cumulative_tsn) || chunks_.contains(chunk.tsn)) {
    duplicate_tsns_.push_back(chunk.tsn);
    return false;
  }
  insert(std::move(chunk));
  return true;
}

void PayloadQueue::push_inflight(ChunkPayloadData chunk) { insert(std::move(chunk)); }

// Expects a TSN that is not stored yet, which push checks beforehand.
void PayloadQueue::insert(ChunkPayloadData chunk) {
  const uint32_t tsn = chunk.tsn;
  byte_total_ += chunk.user_data.size();
  // New TSNs almost always come last; the bisection is for the rest.
  if (sorted_tsns_.empty() || serial_after(tsn, sorted_tsns_.back())) {
    sorted_tsns_.push_back(tsn);
  } else {
    auto at = std::partition_point(sorted_tsns_.begin(), sorted_tsns_.end(),
                                   [tsn](uint32_t stored) { return serial_before(stored, tsn); });
    sorted_tsns_.insert(at, tsn);
  }
  chunks_.insert_or_assign(tsn, std::move(chunk));
}

std::optional<ChunkPayloadData> PayloadQueue::pop(uint32_t tsn) {
  if (sorted_tsns_.empty() || sorted_tsns_.front() != tsn) return std::nullopt;
  sorted_tsns_.pop_front();
  auto node = chunks_.extract(tsn);
  subtract(node.mapped().user_data.size());
  return std::move(node.mapped());
}

void PayloadQueue::forget_up_to(uint32_t tsn) {
  // The front is the smallest TSN in serial order, so the loop can stop at the first one after the
  // limit.
  while (!sorted_tsns_.empty() && !serial_after(sorted_tsns_.front(), tsn)) {
    auto node = chunks_.extract(sorted_tsns_.front());
    subtract(node.mapped().user_data.size());
    sorted_tsns_.pop_front();
  }
}

bool PayloadQueue::holds_stream(uint16_t stream_id) const {
  for (const auto& [tsn, chunk] : chunks_) {
    if (chunk.stream_identifier == stream_id) return true;
  }
  return false;
}

// The emptied chunk stays stored until it is popped or forgotten. Its size is then 0, so its bytes
// are not subtracted twice, and a second release returns 0.
uint64_t PayloadQueue::release_chunk(uint32_t tsn) {
  auto it = chunks_.find(tsn);
  if (it == chunks_.end()) return 0;
  auto& chunk = it->second;
  chunk.acked = true;
  chunk.retransmit = false;
  const uint64_t n = chunk.user_data.size();
  subtract(n);
  chunk.user_data = SharedBytes();
  return n;
}

ChunkPayloadData* PayloadQueue::get(uint32_t tsn) {
  auto it = chunks_.find(tsn);
  return it == chunks_.end() ? nullptr : &it->second;
}

std::optional<uint32_t> PayloadQueue::largest_tsn() const {
  if (sorted_tsns_.empty()) return std::nullopt;
  return sorted_tsns_.back();
}

std::optional<uint32_t> PayloadQueue::first_outstanding_tsn() const {
  for (uint32_t tsn : sorted_tsns_) {
    const auto& chunk = chunks_.at(tsn);
    if (!chunk.acked && !chunk.abandoned) return tsn;
  }
  return std::nullopt;
}

}  // namespace telvo::sctp
