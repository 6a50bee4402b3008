#pragma once
// Chunks that streams have written and that have no TSN yet. Unordered
// messages go before ordered ones, but a message half moved into flight is
// always finished first, so fragments of two messages never interleave.
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/sctp/chunk_payload_data.h"

namespace telvo::sctp {

class PendingQueue {
 public:
  // Appends a written chunk to its deque.
  void push(ChunkPayloadData chunk);
  // The chunk the next take would give.
  const ChunkPayloadData* peek() const;
  // Takes the next chunk under the fragment rule; none when the head is not
  // a beginning fragment while no message is selected.
  std::optional<ChunkPayloadData> take();

  // Whether a chunk of `stream_id` waits in either deque.
  bool holds_stream(uint16_t stream_id) const;
  bool empty() const { return chunk_count_ == 0; }
  uint64_t chunk_count() const { return chunk_count_; }
  uint64_t byte_total() const { return byte_total_; }

 private:
  std::deque<ChunkPayloadData> unordered_;
  std::deque<ChunkPayloadData> ordered_;
  uint64_t chunk_count_ = 0;
  uint64_t byte_total_ = 0;
  bool selected_ = false;
  bool unordered_selected_ = false;
};

}  // namespace telvo::sctp
