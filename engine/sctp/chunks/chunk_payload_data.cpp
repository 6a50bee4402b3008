/*
 * Converts DATA chunks between wire bytes and the in-memory record, and prints them. Decoding
 * copies the fixed fields out, maps the header flags to four booleans and keeps the payload as a
 * slice. Encoding reverses this and copies the payload into the output. The sending-side fields
 * take no part in either direction and show up only in the debug text.
 */
#include "engine/sctp/chunks/chunk_payload_data.h"

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"
#include "engine/sctp/debug_text.h"

namespace telvo::sctp {
namespace {

const char* yes_no(bool b) { return b ? "true" : "false"; }

std::string debug_instant(const OptInstant& t) {
  return t ? format("Some(Instant({}))", t->nanos()) : std::string("None");
}

}  // namespace

SctpResult<ChunkPayloadData> ChunkPayloadData::unmarshal(const SharedBytes& raw) {
  // Read through a view: the one slice taken is the payload's, as every
  // slice costs a count on the shared buffer.
  auto header = ChunkHeader::unmarshal(raw.span());
  if (!header) return std::unexpected(header.error());
  if (header->typ != ChunkType::PayloadData) return fail(SctpError::ErrChunkTypeNotPayloadData);
  // TSN, stream identifier, sequence number and payload type take 12 bytes. A value of exactly 12
  // passes and yields empty user data.
  if (header->value_length < 12) return fail(SctpError::ErrChunkPayloadSmall);
  ByteReader r(raw.span().subspan(4, 12));
  ChunkPayloadData out;
  out.tsn = *r.u32();
  out.stream_identifier = *r.u16();
  out.stream_sequence_number = *r.u16();
  out.payload_type = ppid_from_number(*r.u32());
  // The payload starts at byte 16 of the chunk: a value length of 20 gives 8 bytes from there, so
  // padding after the chunk stays out.
  out.user_data = raw.slice(kHeaderSize, header->value_length - 12u);
  out.ending_fragment = (header->flags & kEndingFragment) != 0;
  out.beginning_fragment = (header->flags & kBeginningFragment) != 0;
  out.unordered = (header->flags & kUnordered) != 0;
  out.immediate_sack = (header->flags & kImmediateSack) != 0;
  return out;
}

// Inverse of the flag tests in unmarshal: an unordered message in a single fragment gives 1 | 2 |
// 4 = 7, and a middle fragment of an ordered one gives 0 unless an immediate SACK is asked for.
uint8_t ChunkPayloadData::flags() const {
  return static_cast<uint8_t>((ending_fragment ? kEndingFragment : 0) | (beginning_fragment ? kBeginningFragment : 0) |
                              (unordered ? kUnordered : 0) | (immediate_sack ? kImmediateSack : 0));
}

SctpResult<size_t> ChunkPayloadData::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  w.u32(tsn);
  w.u16(stream_identifier);
  w.u16(stream_sequence_number);
  w.u32(static_cast<uint32_t>(payload_type));
  w.bytes(user_data);
  return w.size();
}

std::string ChunkPayloadData::to_string() const { return format("DATA\n{}", tsn); }

// Prints the bookkeeping too, except `send_order` and `acked_send`. `miss_indicator` is widened so
// that it formats as a number, not as a character.
std::string ChunkPayloadData::debug_string() const {
  const std::string rel =
      reliability ? format("Some(({}, {}))", sctp::debug_string(reliability->first), reliability->second) : "None";
  return format(
      "ChunkPayloadData { unordered: {}, beginning_fragment: {}, ending_fragment: {}, immediate_sack: {}, tsn: {}, "
      "stream_identifier: {}, stream_sequence_number: {}, payload_type: {}, user_data: {}, acked: {}, "
      "miss_indicator: {}, message_id: {}, abandoned: {}, since: {}, reliability: {}, deadline: {}, nsent: {}, "
      "retransmit: {} }",
      yes_no(unordered), yes_no(beginning_fragment), yes_no(ending_fragment), yes_no(immediate_sack), tsn,
      stream_identifier, stream_sequence_number, sctp::debug_string(payload_type), byte_string(user_data),
      yes_no(acked), unsigned{miss_indicator}, message_id, yes_no(abandoned), debug_instant(since), rel,
      debug_instant(deadline), nsent, yes_no(retransmit));
}

}  // namespace telvo::sctp
