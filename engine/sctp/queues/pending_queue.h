#pragma once
// Chunks that streams have written and that have no TSN yet. Unordered
// messages go before ordered ones, and the streams' ordered messages take
// turns (round robin by stream id): a turn lasts for whole messages until
// the stream has sent `kTurnBytes` or has nothing left, so a short message
// on one stream waits behind at most one message of each other stream
// rather than behind everything written before it, and a stream of many
// short messages is not held to one of them per turn. A message half moved
// into flight is always finished first, so fragments of two messages never
// interleave (no I-DATA).
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

#include "engine/common/time.h"
#include "engine/sctp/chunks/chunk_payload_data.h"

namespace telvo::sctp {

class PendingQueue {
 public:
  // Appends a written chunk behind the chunks of its kind and stream.
  void push(ChunkPayloadData chunk);
  // The chunk the next take would give.
  const ChunkPayloadData* peek() const;
  // Takes the next chunk under the fragment rule; none when the head is not
  // a beginning fragment while no message is selected.
  std::optional<ChunkPayloadData> take();

  // Whether a chunk of `stream_id` waits.
  bool holds_stream(uint16_t stream_id) const;
  // Whether a fragment of message `message_id` waits.
  bool holds_message(uint64_t message_id) const;
  // User-data bytes of `stream_id` waiting, ordered and unordered.
  uint64_t stream_bytes(uint16_t stream_id) const;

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
  // Removes every chunk of message `message_id`.
  Removal remove_message(uint64_t message_id);
  // Drops the head message, which expired before any of it was sent. An
  // ordered one gives its SSN back: the later ordered chunks of its stream
  // move down by one, so the receiver sees no gap.
  Removal drop_head_message();
  bool empty() const { return chunk_count_ == 0; }
  uint64_t chunk_count() const { return chunk_count_; }
  uint64_t byte_total() const { return byte_total_; }

 private:
  using Chunks = std::deque<ChunkPayloadData>;
  // Where the next chunk comes from: the unordered chunks, or one ordered
  // stream's; none when nothing waits.
  struct Head {
    bool unordered = false;
    uint16_t stream = 0;
  };
  std::optional<Head> head() const;
  // The chunks `h` names; none when that stream has nothing waiting.
  template <typename Self>
  static auto queue_of(Self& self, Head h) -> decltype(&self.unordered_);
  // Counts `chunks` chunks of `bytes` user-data bytes, all of `stream`, out
  // of the totals.
  void count_out(uint16_t stream, uint64_t chunks, uint64_t bytes);

  Chunks unordered_;
  // Per stream, in write order; a stream with nothing waiting has no entry.
  std::map<uint16_t, Chunks> ordered_;
  std::map<uint16_t, uint64_t> stream_bytes_;
  uint64_t chunk_count_ = 0;
  uint64_t byte_total_ = 0;
  // About four packets: a stream of short messages empties in a turn, and
  // a message of another stream waits behind little more than one message.
  static constexpr uint64_t kTurnBytes = 4096;
  // The stream whose turn it is (or the first after it with something
  // waiting), and what it has sent in this turn.
  uint16_t turn_ = 0;
  uint64_t turn_sent_ = 0;
  // Where a message half taken comes from: it is finished before anything
  // else.
  std::optional<Head> selected_;
};

}  // namespace telvo::sctp
