// Streams: opening, writing (fragmentation into the pending queue), the
// per-stream queries and reading a reassembled message.
#include <algorithm>
#include <limits>

#include "engine/common/fatal.h"
#include "engine/sctp/association/association.h"

namespace telvo::sctp {
namespace {

// Selects the user-data kinds that enter the message and byte statistics on both the write and
// read paths. Other kinds, such as Dcep, move through the stream without being counted.
bool counted(PayloadProtocolIdentifier p) {
  return p == PayloadProtocolIdentifier::String || p == PayloadProtocolIdentifier::Binary ||
         p == PayloadProtocolIdentifier::StringEmpty || p == PayloadProtocolIdentifier::BinaryEmpty;
}

// These two kinds stand for a message of no bytes that still travels as one placeholder byte, so
// the statistics add 0 bytes for them.
bool is_empty_kind(PayloadProtocolIdentifier p) {
  return p == PayloadProtocolIdentifier::StringEmpty || p == PayloadProtocolIdentifier::BinaryEmpty;
}

// Compares before adding, because a + b would wrap first. A total that would pass the 64-bit
// maximum stays at that maximum.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// Creates the entry under a generation number that is never reused, and returns false once those
// numbers run out. An existing entry for the same id is replaced, so a caller that must not lose
// one has to check first, as `open_local_stream` does.
bool Association::open_stream(uint16_t id, bool notify) {
  if (next_stream_generation == std::numeric_limits<uint64_t>::max()) return false;
  const uint64_t generation = next_stream_generation++;
  if (notify) events.push_back(AssociationEvent::of_stream(StreamEventKind::Accepted, id));
  // `next_message_id` is passed on without being advanced, so messages written to this entry get
  // that number or a higher one.
  streams.insert_or_assign(
      id, AssociationStream(id, generation, next_message_id, max_payload_size, max_inbound_message_size));
  return true;
}

// The three refusals stay distinct for the caller: id in use, id still being reset, or no
// generation left. No Accepted event is raised, since this side opened the stream.
SctpResult<void> Association::open_local_stream(uint16_t id) {
  if (streams.contains(id)) return fail(SctpError::ErrStreamAlreadyExist);
  if (is_stream_reset_pending(id)) return fail(SctpError::ErrStreamResetPending);
  if (!open_stream(id, false)) return fail(SctpError::ErrStreamCreateFailed);
  return {};
}

// Affects later writes only: `stream_write` copies these settings into each fragment, so chunks
// already queued keep the old ones.
SctpResult<void> Association::stream_set_reliability(uint16_t id, bool unordered, ReliabilityType type,
                                                     uint32_t value) {
  auto it = streams.find(id);
  if (it == streams.end()) return fail(SctpError::ErrStreamClosed);
  it->second.unordered = unordered;
  it->second.reliability_type = type;
  it->second.reliability_value = value;
  return {};
}

// Raises no event by itself, even if the buffered amount is already at or under the new threshold;
// `release_buffered_amount` reports the crossing.
SctpResult<void> Association::stream_set_buffered_amount_low(uint16_t id, uint64_t threshold) {
  auto it = streams.find(id);
  if (it == streams.end()) return fail(SctpError::ErrStreamClosed);
  it->second.buffered_amount_low = threshold;
  return {};
}

bool Association::stream_is_writable(uint16_t id) const {
  auto it = streams.find(id);
  return it != streams.end() && (it->second.state & AssociationStream::kWritable) && !is_stream_reset_pending(id);
}

// Looks at the state bit alone. It does not tell whether a message is waiting, and unlike
// writability it ignores a pending reset.
bool Association::stream_is_readable(uint16_t id) const {
  auto it = streams.find(id);
  return it != streams.end() && (it->second.state & AssociationStream::kReadable);
}

SctpResult<uint64_t> Association::stream_buffered_amount(uint16_t id) const {
  auto it = streams.find(id);
  if (it == streams.end()) return fail(SctpError::ErrStreamClosed);
  return it->second.buffered_amount;
}

// Cuts one message into fragments on the pending queue, from where the send path moves them into
// flight. The result is the caller's byte count, so an empty message returns 0 although one byte
// is queued.
SctpResult<size_t> Association::stream_write(uint16_t id, std::span<const uint8_t> bytes,
                                             PayloadProtocolIdentifier ppid) {
  if (!stream_is_writable(id)) return fail(SctpError::ErrStreamClosed);
  if (bytes.size() > max_outbound_message_size) return fail(SctpError::ErrOutboundPacketTooLarge);
  switch (state) {
    case AssociationState::ShutdownAckSent:
    case AssociationState::ShutdownPending:
    case AssociationState::ShutdownReceived:
    case AssociationState::ShutdownSent: return fail(SctpError::ErrStreamClosed);
    case AssociationState::Established: break;
    // Refused before anything changes: a refused write must leave the
    // stream's sequence number and buffered amount as they were.
    default: return fail(SctpError::ErrPayloadDataStateNotExist);
  }
  // `at` cannot throw here, because `stream_is_writable` has already found the entry.
  auto& stream = streams.at(id);
  fatal_unless(next_message_id != std::numeric_limits<uint64_t>::max(), "message ID exhausted");
  const uint64_t message_id = next_message_id++;
  // Dcep messages stay ordered even on an unordered stream.
  const bool unordered = stream.unordered && ppid != PayloadProtocolIdentifier::Dcep;
  // One copy of the caller's bytes; every fragment is a slice of it.
  const SharedBytes message = bytes.empty() ? SharedBytes(std::vector<uint8_t>{0}) : SharedBytes::copy_of(bytes);
  // The floor of 1 keeps the loop advancing if the payload size is 0. With a size of 1200, a
  // message of 2500 bytes becomes fragments of 1200, 1200 and 100; the first has the beginning
  // flag and the last the ending flag. A message that fits in one piece has both.
  const size_t piece = std::max<uint32_t>(stream.max_payload_size, 1);
  for (size_t at = 0; at < message.size(); at += piece) {
    ChunkPayloadData chunk;
    const size_t n = std::min(piece, message.size() - at);
    chunk.user_data = message.slice(at, n);
    chunk.unordered = unordered;
    chunk.beginning_fragment = at == 0;
    chunk.ending_fragment = at + n == message.size();
    chunk.stream_identifier = id;
    chunk.stream_sequence_number = stream.sequence_number;
    chunk.payload_type = ppid;
    chunk.reliability = std::pair{stream.reliability_type, stream.reliability_value};
    chunk.message_id = message_id;
    pending_queue.push(std::move(chunk));
  }
  // Advanced once per ordered message and only after the loop, so its fragments share one number.
  // Unordered messages use up none.
  if (!unordered) ++stream.sequence_number;
  // Adds the queued size, which is 1 for an empty message, whereas `bytes_sent` below follows the
  // caller's size.
  stream.buffered_amount += message.size();
  if (counted(ppid)) {
    stream.messages_sent = saturating_add(stream.messages_sent, 1);
    stream.bytes_sent = saturating_add(stream.bytes_sent, is_empty_kind(ppid) ? 0 : bytes.size());
  }
  return bytes.size();
}

// Takes one complete message, counts it, then lets the stream retire and the window follow the
// freed space. Without a message it returns early and none of those steps run.
std::optional<ReassembledMessage> Association::read_message(uint16_t id) {
  auto it = streams.find(id);
  if (it == streams.end()) return std::nullopt;
  auto message = it->second.reassembly.pop_message();
  if (!message) return std::nullopt;
  if (counted(message->ppid)) {
    auto& s = it->second;
    s.messages_received = saturating_add(s.messages_received, 1);
    s.bytes_received = saturating_add(s.bytes_received, is_empty_kind(message->ppid) ? 0 : message->length());
  }
  // The counts above are in the entry that retirement hands to `StreamRemoved`.
  if (it->second.reassembly.byte_total() == 0 && stream_boundaries.contains(id)) {
    // A failed retirement is kept in `pending_error` and the message is still returned. `it` must
    // not be used after this call, because retirement removes the entry.
    if (auto retired = retire_stream(id); !retired) pending_error = retired.error();
  }
  if (is_receive_stalled()) abort_out_of_resource();
  update_receive_window();
  return message;
}

// Lowers the buffered amount by bytes that no longer count as buffered. Message ids below
// `first_message_id` belong to an earlier entry with the same stream id and must not reduce this
// one.
void Association::release_buffered_amount(uint16_t id, uint64_t message_id, int64_t bytes) {
  auto it = streams.find(id);
  if (it == streams.end() || message_id < it->second.first_message_id || bytes <= 0) return;
  auto& s = it->second;
  const uint64_t before = s.buffered_amount;
  // Clamped so the unsigned amount cannot wrap below 0; the earlier test of `bytes` keeps a
  // negative value from becoming a huge one in the cast.
  s.buffered_amount -= std::min<uint64_t>(before, static_cast<uint64_t>(bytes));
  // Fires on the downward crossing only. With a threshold of 1000, going from 1500 to 900 raises
  // the event, and going on from 900 to 400 does not.
  if (before > s.buffered_amount_low && s.buffered_amount <= s.buffered_amount_low)
    events.push_back(AssociationEvent::of_stream(StreamEventKind::BufferedAmountLow, id));
}

}  // namespace telvo::sctp
