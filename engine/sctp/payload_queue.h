#pragma once
// DATA chunks keyed by TSN: the receiver's queue of chunks above its
// cumulative TSN, and the sender's queue of chunks in flight.
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/sctp/chunk_payload_data.h"

namespace telvo::sctp {

class PayloadQueue {
 public:
  // Receive side: stores `chunk` unless its TSN is at or before
  // `cumulative_tsn` or already stored, which records a duplicate instead.
  bool push(ChunkPayloadData chunk, uint32_t cumulative_tsn);
  // Send side: stores a chunk that was just given its TSN.
  void push_inflight(ChunkPayloadData chunk);
  // Removes and returns the chunk of `tsn` when it is the smallest stored one.
  std::optional<ChunkPayloadData> pop(uint32_t tsn);
  // Drops every chunk whose TSN is not after `tsn`.
  void forget_up_to(uint32_t tsn);
  // Marks the chunk of `tsn` acknowledged and frees its payload; returns the
  // bytes freed (0 when no chunk is stored under `tsn`).
  uint64_t release_chunk(uint32_t tsn);
  // Records a TSN seen again for the next SACK.
  void add_duplicate(uint32_t tsn) { duplicate_tsns_.push_back(tsn); }
  // Moves the duplicate list out, leaving it empty.
  std::vector<uint32_t> take_duplicates() { return std::exchange(duplicate_tsns_, {}); }

  bool contains(uint32_t tsn) const { return chunks_.contains(tsn); }
  // Whether a chunk of `stream_id` is stored.
  bool holds_stream(uint16_t stream_id) const;
  ChunkPayloadData* get(uint32_t tsn);
  std::optional<uint32_t> largest_tsn() const;
  // The first chunk in flight that is neither acknowledged nor abandoned.
  std::optional<uint32_t> first_outstanding_tsn() const;
  size_t size() const { return sorted_tsns_.size(); }
  bool empty() const { return sorted_tsns_.empty(); }
  uint64_t byte_total() const { return byte_total_; }
  const std::deque<uint32_t>& sorted_tsns() const { return sorted_tsns_; }
  std::unordered_map<uint32_t, ChunkPayloadData>& chunks() { return chunks_; }

 private:
  void insert(ChunkPayloadData chunk);
  void subtract(uint64_t n) { byte_total_ = n > byte_total_ ? 0 : byte_total_ - n; }

  std::deque<uint32_t> sorted_tsns_;
  std::vector<uint32_t> duplicate_tsns_;
  std::unordered_map<uint32_t, ChunkPayloadData> chunks_;
  uint64_t byte_total_ = 0;
};

}  // namespace telvo::sctp
