/*
 * Converts SACK chunks between wire bytes and a record, and renders them as text. The value is 12
 * fixed bytes ending in two counts, then all gap blocks, then all duplicate TSNs, with 4 bytes per
 * entry. Decoding checks both counts against the value's size before reading any entry.
 */
#include "engine/sctp/chunks/chunk_selective_ack.h"

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"
#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

SctpResult<ChunkSelectiveAck> ChunkSelectiveAck::unmarshal(const SharedBytes& raw) {
  SharedBytes value;
  auto header = detail::expect_header(raw, ChunkType::Sack, SctpError::ErrChunkTypeNotSack, value);
  if (!header) return std::unexpected(header.error());
  if (value.size() < 12) return fail(SctpError::ErrSackSizeNotLargeEnoughInfo);
  ByteReader r(value);
  ChunkSelectiveAck out;
  out.cumulative_tsn_ack = *r.u32();
  out.advertised_receiver_window_credit = *r.u32();
  // Held as size_t so that the size sum below cannot wrap at 16 bits.
  const size_t gaps = *r.u16();
  const size_t dups = *r.u16();
  // Two gaps and one duplicate need 12 + 4 * 3 = 24 bytes. Testing this first keeps the reserves
  // within what the chunk really carries and lets the loops dereference each read.
  if (12 + 4 * (gaps + dups) > value.size()) return fail(SctpError::ErrSackSizeNotLargeEnoughInfo);
  out.gap_ack_blocks.reserve(gaps);
  for (size_t i = 0; i < gaps; ++i) {
    const uint16_t start = *r.u16();
    out.gap_ack_blocks.push_back({start, *r.u16()});
  }
  out.duplicate_tsn.reserve(dups);
  for (size_t i = 0; i < dups; ++i) out.duplicate_tsn.push_back(*r.u32());
  return out;
}

SctpResult<size_t> ChunkSelectiveAck::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  if (auto begun = begin_marshal(w); !begun) return std::unexpected(begun.error());
  w.u32(cumulative_tsn_ack);
  w.u32(advertised_receiver_window_credit);
  // begin_marshal has checked the whole value against the 16-bit length, so
  // neither count can exceed 16 bits here.
  w.u16(static_cast<uint16_t>(gap_ack_blocks.size()));
  w.u16(static_cast<uint16_t>(duplicate_tsn.size()));
  // Blocks must come before duplicates, since a reader tells them apart only by the counts.
  for (const auto& block : gap_ack_blocks) {
    w.u16(block.start);
    w.u16(block.end);
  }
  for (uint32_t tsn : duplicate_tsn) w.u32(tsn);
  return w.size();
}

std::string ChunkSelectiveAck::to_string() const {
  std::string out = format("SACK cumTsnAck={} arwnd={} dupTsn={}", cumulative_tsn_ack,
                           advertised_receiver_window_credit, bracketed_list(duplicate_tsn));
  // Prints the offsets as they are on the wire: with a cumulative ack of 100, "2 - 4" means TSNs
  // 102 to 104.
  for (const auto& block : gap_ack_blocks) out += format("\n gap ack: {} - {}", block.start, block.end);
  return out;
}

std::string ChunkSelectiveAck::debug_string() const {
  std::string blocks = "[";
  for (size_t i = 0; i < gap_ack_blocks.size(); ++i) {
    if (i) blocks += ", ";
    blocks += format("GapAckBlock { start: {}, end: {} }", gap_ack_blocks[i].start, gap_ack_blocks[i].end);
  }
  blocks += "]";
  return format(
      "ChunkSelectiveAck { cumulative_tsn_ack: {}, advertised_receiver_window_credit: {}, gap_ack_blocks: {}, "
      "duplicate_tsn: {} }",
      cumulative_tsn_ack, advertised_receiver_window_credit, blocks, bracketed_list(duplicate_tsn));
}

}  // namespace telvo::sctp
