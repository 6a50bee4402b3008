#pragma once
// Chunks that streams have written and that have no TSN yet. Unordered
// messages go before ordered ones, but a message half moved into flight is
// always finished first, so fragments of two messages never interleave.
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/common/time.h"
#include "engine/sctp/chunks/chunk_payload_data.h"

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
  // Whether a fragment of message `message_id` waits in either deque.
  bool holds_message(uint64_t message_id) const;

  // What a removal of one message took out.
  struct Removal {
    uint64_t bytes = 0;                     // user-data bytes removed
    std::optional<ChunkPayloadData> last;  // the last chunk removed, none when nothing was
  };
  // Gives each lifetime-limited chunk of the messages numbered
  // `first_message_id` or later its deadline: the lifetime runs from the
  // first stamping after the write (RFC 3758 section 3.1). Establishment
  // messages never expire; a deadline past the clock's range is left unset.
  void stamp_deadlines(Instant now, uint64_t first_message_id);
  // Removes every chunk of message `message_id` from both deques.
  Removal remove_message(uint64_t message_id);
  // Drops the head message, which expired before any of it was sent. An
  // ordered one gives its SSN back: the later ordered chunks of its stream
  // move down by one, so the receiver sees no gap.
  Removal drop_head_message();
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
