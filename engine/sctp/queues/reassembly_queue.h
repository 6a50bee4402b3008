#pragma once
// Per-stream reassembly (RFC 4960 section 6.9): fragments become messages,
// unordered ones as soon as they are whole, ordered ones in SSN order.
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/sctp/chunks/chunk_payload_data.h"

namespace telvo::sctp {

// What reassembly keeps of a DATA chunk: a message of a megabyte has
// hundreds, and the sending side's bookkeeping would treble their size.
struct Fragment {
  // A chunk is kept as its fragment.
  Fragment(const ChunkPayloadData& chunk)  // NOLINT(google-explicit-constructor)
      : tsn(chunk.tsn),
        beginning_fragment(chunk.beginning_fragment),
        ending_fragment(chunk.ending_fragment),
        payload_type(chunk.payload_type),
        user_data(chunk.user_data) {}
  Fragment(ChunkPayloadData&& chunk)  // NOLINT(google-explicit-constructor)
      : tsn(chunk.tsn),
        beginning_fragment(chunk.beginning_fragment),
        ending_fragment(chunk.ending_fragment),
        payload_type(chunk.payload_type),
        user_data(std::move(chunk.user_data)) {}

  uint32_t tsn;
  bool beginning_fragment;
  bool ending_fragment;
  PayloadProtocolIdentifier payload_type;
  SharedBytes user_data;
};

// The fragments of one message, ascending by TSN.
struct ReassembledMessage {
  std::vector<Fragment> fragments;
  PayloadProtocolIdentifier ppid = PayloadProtocolIdentifier::Unknown;
  uint16_t ssn = 0;
  uint64_t bytes = 0;  // user-data bytes of `fragments`

  // Adds a fragment not yet present (false when present); returns whether
  // the message is whole.
  bool add_fragment(Fragment chunk);
  // Whether a fragment with `tsn` is present.
  bool has_fragment(uint32_t tsn) const;
  bool is_complete() const;
  // Whether the message lacks a TSN that is not after `tsn`: a fragment
  // that can no longer arrive once the cumulative TSN passed `tsn`.
  bool fragment_run_is_dead(uint32_t tsn) const;
  // The user-data bytes of all fragments.
  uint64_t length() const { return bytes; }
  // Copies the message into `buffer`; `ErrShortBuffer` when it does not fit
  // (the part that fits is copied).
  SctpResult<size_t> read(std::span<uint8_t> buffer) const;
};

// Turns the DATA chunks of one stream into messages.
class ReassemblyQueue {
 public:
  ReassemblyQueue(uint16_t stream_id, uint32_t max_message_size)
      : max_message_size_(max_message_size), stream_id_(stream_id) {}

  // Stores a chunk; returns whether it completed a message, or
  // `ErrInboundPacketTooLarge` (nothing is stored then).
  SctpResult<bool> push(const ChunkPayloadData& chunk);
  // Whether `pop_message` would give a message.
  bool is_readable() const;
  // The next deliverable message.
  std::optional<ReassembledMessage> pop_message();
  // A FORWARD-TSN skip (RFC 3758 section 3.6): drops the unordered fragments
  // at or before `tsn`; whole unordered messages stay deliverable.
  void skip_unordered_up_to(uint32_t tsn);
  // A FORWARD-TSN skip of ordered messages: drops the incomplete messages at
  // or before `ssn` and moves `next_ssn` past it; whole ones stay.
  void skip_ordered_up_to(uint16_t ssn);

  // A skip that spares what the skip's TSN does not cover: removes the
  // incomplete messages up to `ssn` whose missing fragments lie at or before
  // `tsn`, and moves `next_ssn` no further than the first message up to
  // `ssn` that may still be delivered.
  void skip_ordered_guarded(uint16_t ssn, uint32_t tsn);
  // The ordered messages, ascending by SSN; some may be incomplete.
  const std::deque<ReassembledMessage>& ordered() const { return ordered_; }
  // The TSN of every chunk stored, in no particular order.
  std::vector<uint32_t> chunk_tsns() const;

  uint64_t byte_total() const { return byte_total_; }
  uint16_t next_ssn() const { return next_ssn_; }
  void set_next_ssn(uint16_t ssn) { next_ssn_ = ssn; }
  size_t unordered_fragment_count() const { return unordered_fragments_.size(); }

 private:
  SctpResult<bool> push_unordered(Fragment chunk);
  SctpResult<bool> push_ordered(Fragment chunk, uint16_t ssn);
  uint64_t unordered_estimate(const Fragment& chunk) const;
  void subtract(uint64_t n) { byte_total_ = n > byte_total_ ? 0 : byte_total_ - n; }

  std::deque<ReassembledMessage> ordered_;
  std::deque<ReassembledMessage> unordered_;
  std::vector<Fragment> unordered_fragments_;
  uint64_t byte_total_ = 0;
  uint32_t max_message_size_;
  uint16_t stream_id_;
  uint16_t next_ssn_ = 0;
};

}  // namespace telvo::sctp
