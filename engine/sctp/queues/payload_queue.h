#pragma once
// DATA chunks keyed by TSN: the receiver's queue of chunks above its
// cumulative TSN, and the sender's queue of chunks in flight.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/sctp/chunks/chunk_payload_data.h"

namespace telvo::sctp {

class PayloadQueue {
 public:
  // Receive side: stores `chunk` unless its TSN is at or before
  // `cumulative_tsn` or already stored, which records a duplicate instead.
  bool push(ChunkPayloadData chunk, uint32_t cumulative_tsn);
  // Send side: stores a chunk that was just given its TSN; returns it as stored.
  ChunkPayloadData& push_inflight(ChunkPayloadData chunk);
  // Removes and returns the chunk of `tsn` when it is the smallest stored one.
  std::optional<ChunkPayloadData> pop(uint32_t tsn);
  // Drops every chunk whose TSN is not after `tsn`.
  void forget_up_to(uint32_t tsn);
  // Marks the chunk of `tsn` acknowledged and frees its payload; returns the
  // bytes freed (0 when no chunk is stored under `tsn`).
  uint64_t release_chunk(uint32_t tsn);
  // Send side: marks every chunk of message `message_id` abandoned and frees
  // its payload; returns the bytes freed.
  uint64_t abandon_message(uint64_t message_id);
  // Records a TSN seen again for the next SACK.
  void add_duplicate(uint32_t tsn) { duplicate_tsns_.push_back(tsn); }
  // Moves the duplicate list out, leaving it empty.
  std::vector<uint32_t> take_duplicates() { return std::exchange(duplicate_tsns_, {}); }

  bool contains(uint32_t tsn) const { return index_of(tsn).has_value(); }
  // Whether a chunk of `stream_id` is stored.
  bool holds_stream(uint16_t stream_id) const;
  ChunkPayloadData* get(uint32_t tsn);
  std::optional<uint32_t> largest_tsn() const;
  // The first chunk in flight that is neither acknowledged nor abandoned.
  std::optional<uint32_t> first_outstanding_tsn() const;
  size_t size() const { return sorted_tsns_.size(); }
  bool empty() const { return sorted_tsns_.empty(); }
  uint64_t byte_total() const { return byte_total_; }
  // Whether a lifetime-limited chunk was ever pushed in flight: only then do
  // the expiry scans look at the chunks in flight.
  bool has_deadlines() const { return has_deadlines_; }
  const std::deque<uint32_t>& sorted_tsns() const { return sorted_tsns_; }
  // Every stored chunk, in TSN order.
  std::deque<ChunkPayloadData>& chunks() { return chunks_; }

 private:
  ChunkPayloadData& insert(ChunkPayloadData chunk);
  // Where the chunk of `tsn` is stored, if it is.
  std::optional<size_t> index_of(uint32_t tsn) const;
  void subtract(uint64_t n) { byte_total_ = n > byte_total_ ? 0 : byte_total_ - n; }

  // The chunks in TSN order, beside their TSNs: TSNs arrive and leave almost
  // always in order, so a deque keeps them without a node per chunk, and a
  // TSN is found at its distance from the first one unless a gap lies
  // before it. A pointer from `get` stays valid while chunks are added at
  // the end or taken from the front.
  std::deque<uint32_t> sorted_tsns_;
  std::deque<ChunkPayloadData> chunks_;
  std::vector<uint32_t> duplicate_tsns_;
  uint64_t byte_total_ = 0;
  bool has_deadlines_ = false;
};

}  // namespace telvo::sctp
