/*
 * Converts transport-wide feedback between its wire form and a list of status chunks plus a list
 * of receive deltas. The two lists are tied only by order: each received status, taken chunk by
 * chunk, owns the next delta. Parsing therefore takes two passes, first collecting chunks until
 * the status count is covered, then reading the deltas those statuses call for. Writing emits the
 * stored lists as they are and pads to a word boundary.
 */
#include "engine/media/rtcp/twcc.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/common/fatal.h"
#include "engine/media/rtcp/rtcp_header.h"

namespace telvo::media {

namespace {

PacketChunk read_chunk(uint16_t v, size_t left) {
  // A clear top bit marks a run: two status bits, then a 13-bit length. 0x2005 is five small-delta
  // statuses, cut to three if only three are left.
  if ((v & 0x8000) == 0) {
    const auto length = static_cast<uint16_t>(std::min<size_t>(v & 0x1FFF, left));
    return RunChunk{static_cast<PacketStatus>((v >> 13) & 3), length};
  }
  // Bit 14 selects one-bit or two-bit statuses. Chunks from the wire are always complete, so fill
  // takes its full value.
  if ((v & 0x4000) == 0) return VectorSingleChunk{static_cast<uint16_t>(v & 0x3FFF), 14};
  return VectorDoubleChunk{static_cast<uint16_t>(v & 0x3FFF), 7};
}

}  // namespace

size_t chunk_symbols(const PacketChunk& chunk) {
  if (const auto* run = std::get_if<RunChunk>(&chunk)) return run->length;
  if (std::holds_alternative<VectorSingleChunk>(chunk)) return 14;
  return 7;
}

// For vectors, i must be below chunk_symbols(chunk), or the shift count goes negative. For a run,
// i does not matter. In a two-bit vector, i = 2 shifts by 8 and so reads bits 9..8.
PacketStatus chunk_status(const PacketChunk& chunk, size_t i) {
  if (const auto* run = std::get_if<RunChunk>(&chunk)) return run->status;
  if (const auto* single = std::get_if<VectorSingleChunk>(&chunk)) {
    return static_cast<PacketStatus>((single->bits >> (13 - i)) & 1);
  }
  return static_cast<PacketStatus>((std::get<VectorDoubleChunk>(chunk).bits >> (12 - 2 * i)) & 3);
}

std::expected<Twcc, RtcpError> Twcc::parse(std::span<const uint8_t> body) {
  if (body.size() < 16) return std::unexpected(RtcpError::TwccShort);
  ByteReader r(body);
  Twcc t;
  // The reads up to feedback_count dereference unchecked because they take exactly the 16 bytes
  // tested above.
  t.sender_ssrc = Ssrc{*r.u32()};
  t.ssrc = Ssrc{*r.u32()};
  t.base_seq = *r.u16();
  t.status_count = *r.u16();
  t.reference_time = *r.u24();
  t.feedback_count = *r.u8();

  // A run of length 0 covers nothing; the body still bounds the loop.
  size_t covered = 0;
  while (covered < t.status_count) {
    const auto v = r.u16();
    if (!v) return std::unexpected(RtcpError::TwccChunkShort);
    const size_t left = t.status_count - covered;
    t.chunks.push_back(read_chunk(*v, left));
    // Capping at left keeps covered from passing the status count. A count of 20 with one-bit
    // vectors adds 14, then 6.
    covered += std::min(chunk_symbols(t.chunks.back()), left);
  }
  // Deltas start after the last chunk, so r is already in place. The offset limit keeps unused
  // vector slots from consuming delta bytes; a Reserved status consumes none either.
  for (size_t c = 0, offset = 0; c < t.chunks.size(); ++c) {
    const size_t n = chunk_symbols(t.chunks[c]);
    for (size_t i = 0; i < n && offset < t.status_count; ++i, ++offset) {
      const auto s = chunk_status(t.chunks[c], i);
      if (s == PacketStatus::ReceivedSmallDelta) {
        const auto d = r.u8();
        if (!d) return std::unexpected(RtcpError::TwccSmallDeltasShort);
        // A small delta is zero-extended to 0..255, while the large form below reinterprets its 16
        // bits as signed.
        t.delta.push_back(TwccDelta{false, static_cast<int16_t>(*d)});
      } else if (s == PacketStatus::ReceivedLargeOrNegativeDelta) {
        const auto d = r.u16();
        if (!d) return std::unexpected(RtcpError::TwccLargeDeltasShort);
        t.delta.push_back(TwccDelta{true, static_cast<int16_t>(*d)});
      }
    }
  }
  return t;
}

uint8_t Twcc::header_field() const { return kFmtTransportWide; }

size_t Twcc::length_words() const {
  size_t delta_bytes = 0;
  for (const auto& d : delta) delta_bytes += d.large ? 2 : 1;
  // Five words are the packet header and the 16 fixed bytes; adding 3 rounds up. One chunk and
  // three small deltas give 5 + (2 + 3 + 3) / 4 = 7.
  return 5 + (2 * chunks.size() + delta_bytes + 3) / 4;
}

void Twcc::write_body(ByteWriter& w) const {
  const size_t start = w.size();
  w.u32(sender_ssrc.value);
  w.u32(ssrc.value);
  w.u16(base_seq);
  w.u16(status_count);
  w.u24(reference_time & 0xFFFFFF);
  w.u8(feedback_count);
  for (const auto& chunk : chunks) {
    if (const auto* run = std::get_if<RunChunk>(&chunk)) {
      // A longer run would spill into the status bits at 13 and above.
      fatal_unless(run->length <= kMaxRunLength, "assertion failed: *n <= MAX_RUN_LENGTH");
      w.u16(static_cast<uint16_t>(static_cast<uint16_t>(run->status) << 13 | run->length));
    } else if (const auto* single = std::get_if<VectorSingleChunk>(&chunk)) {
      // The wire format has no field for fill, so a partly filled vector cannot be expressed and
      // stops here.
      fatal_unless(single->fill == 14, "assertion failed: *fill == 14");
      fatal_unless(single->bits < 16384, "assertion failed: *n <= 16384");
      w.u16(static_cast<uint16_t>(0x8000 | single->bits));
    } else {
      const auto& two = std::get<VectorDoubleChunk>(chunk);
      fatal_unless(two.fill == 7, "assertion failed: *fill == 7");
      fatal_unless(two.bits < 16384, "assertion failed: *n <= 16384");
      w.u16(static_cast<uint16_t>(0xC000 | two.bits));
    }
  }
  for (const auto& d : delta) {
    if (d.large) {
      w.u16(static_cast<uint16_t>(d.value));
    } else {
      w.u8(static_cast<uint8_t>(d.value));
    }
  }
  w.zeros((4 - (w.size() - start) % 4) % 4);
}

}  // namespace telvo::media
