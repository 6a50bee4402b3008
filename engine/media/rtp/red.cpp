/*
 * Reads and builds RED payloads, in which all headers stand ahead of all data, so both functions
 * handle the headers first and the block bytes in a second loop. Splitting copies no block data:
 * the returned spans point into the payload, which must outlive them. The primary's one-byte
 * header has no length, so the primary takes whatever follows the redundant data.
 */
#include "engine/media/rtp/red.h"

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"

namespace telvo::media {

std::optional<RedSplit> split_red_blocks(std::span<const uint8_t> payload, Pt primary_pt) {
  ByteReader r(payload);
  struct Header {
    Pt pt;
    uint16_t offset;
    size_t length;
  };
  std::vector<Header> headers;
  while (true) {
    auto b0 = r.u8();
    if (!b0) return std::nullopt;
    if ((*b0 & 0x80) == 0) {
      if (Pt{static_cast<uint8_t>(*b0 & 0x7F)} != primary_pt) return std::nullopt;
      break;
    }
    if (headers.size() == kMaxRedundantBlocks) return std::nullopt;
    auto rest = r.u24();
    if (!rest) return std::nullopt;
    // Offset 960 and length 20 arrive as 0x0F0014: the upper 14 bits shift down to 960, the lower
    // ten leave 20.
    headers.push_back({Pt{static_cast<uint8_t>(*b0 & 0x7F)}, static_cast<uint16_t>(*rest >> 10), *rest & 0x3FF});
  }
  RedSplit split;
  for (const auto& h : headers) {
    auto data = r.bytes(h.length);
    if (!data) return std::nullopt;
    split.redundant.push_back({*data, h.offset, h.pt});
  }
  split.primary = r.rest();
  return split;
}

std::vector<uint8_t> write_red_payload(std::span<const RedBlock> redundant, Pt primary_pt,
                                       std::span<const uint8_t> primary) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  for (const auto& block : redundant) {
    // A larger size would spill into the offset's bits, and a larger offset out of the 24-bit
    // field.
    fatal_unless(block.data.size() < 1024 && block.timestamp_offset < (1 << 14), "RED block does not fit its header");
    w.u8(static_cast<uint8_t>(0x80 | block.pt.value));
    w.u24((uint32_t{block.timestamp_offset} << 10) | static_cast<uint32_t>(block.data.size()));
  }
  w.u8(primary_pt.value & 0x7F);
  for (const auto& block : redundant) w.bytes(block.data);
  w.bytes(primary);
  return out;
}

}  // namespace telvo::media
