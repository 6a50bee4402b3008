/*
 * Converts RTP headers between bytes and RtpHeader, pads packets, and adds or removes the original
 * sequence number that RTX puts ahead of its payload. Extension elements are left to the
 * ExtensionMap passed in, so parsing and writing depend on its current mapping.
 */
#include "engine/media/rtp/rtp_header.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"

namespace telvo::media {

std::optional<RtpHeader> RtpHeader::parse(std::span<const uint8_t> packet, const ExtensionMap& extensions) {
  ByteReader r(packet);
  auto b0 = r.u8(), b1 = r.u8();
  auto seq = r.u16();
  auto ts = r.u32(), ssrc = r.u32();
  // The read sizes never shrink from b0 to ssrc, so a present ssrc proves that the earlier reads
  // succeeded too.
  if (!ssrc || (*b0 & 0xC0) != 0x80) return std::nullopt;
  RtpHeader h;
  h.version = 2;
  h.padding = (*b0 & 0x20) != 0;
  h.has_extension = (*b0 & 0x10) != 0;
  h.csrc_count = *b0 & 0x0F;
  h.marker = (*b1 & 0x80) != 0;
  h.payload_type = Pt{static_cast<uint8_t>(*b1 & 0x7F)};
  h.sequence_number = *seq;
  h.timestamp = *ts;
  h.ssrc = Ssrc{*ssrc};
  for (uint8_t i = 0; i < h.csrc_count; ++i) {
    auto csrc = r.u32();
    if (!csrc) return std::nullopt;
    h.csrc[i] = *csrc;
  }
  if (h.has_extension) {
    auto profile = r.u16(), words = r.u16();
    if (!profile || !words) return std::nullopt;
    // ExtensionMap::parse would merely ignore another profile; here it rejects the whole packet.
    if (*profile != kOneByteProfile && (*profile & 0xFFF0) != kTwoByteProfile) return std::nullopt;
    auto block = r.bytes(size_t{*words} * 4);
    if (!block) return std::nullopt;
    h.extension_profile = *profile;
    extensions.parse(*block, *profile, h.ext_vals);
  }
  h.header_length = r.offset();
  return h;
}

size_t RtpHeader::write_to(std::vector<uint8_t>& out, const ExtensionMap& extensions) const {
  fatal_unless(csrc_count <= 15, "CSRC count must be <= 15");
  fatal_unless(payload_type.value <= 127, "assertion failed: *self.payload_type <= 127");
  const size_t start = out.size();
  std::vector<uint8_t> block;
  // Built before the first byte is written, because that byte's extension bit depends on whether
  // the block is empty. has_extension and extension_profile are not consulted.
  extensions.write(ext_vals, extensions.needs_two_byte_form(ext_vals), block);
  ByteWriter w(out);
  w.u8(static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (block.empty() ? 0 : 0x10) | csrc_count));
  w.u8(static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type.value));
  w.u16(sequence_number);
  w.u32(timestamp);
  w.u32(ssrc.value);
  for (uint8_t i = 0; i < csrc_count; ++i) w.u32(csrc[i]);
  w.bytes(block);
  const size_t length = out.size() - start;
  // Twelve fixed bytes, four per CSRC and a block padded to whole words keep this true.
  fatal_unless(length % 4 == 0, "RTP header must be multiple of 4");
  return length;
}

size_t rtp_write_padding(std::vector<uint8_t>& packet, size_t offset, uint8_t requested) {
  fatal_unless(requested > 0 && !packet.empty(), "padding needs a packet and a count");
  // Rounds up to a multiple of 16: 1 gives 16 and 20 gives 32. A request above 240 would give 256,
  // which the final count byte cannot hold, hence the cap.
  size_t pad = (size_t{requested} + 15) / 16 * 16;
  if (pad > 240) pad = 240;
  packet[0] |= 0x20;
  if (packet.size() < offset + pad) packet.resize(offset + pad);
  std::fill(packet.begin() + static_cast<ptrdiff_t>(offset), packet.begin() + static_cast<ptrdiff_t>(offset + pad), 0);
  packet[offset + pad - 1] = static_cast<uint8_t>(pad);
  return pad;
}

std::vector<uint8_t> rtx_payload(uint16_t original_seq, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  out.reserve(2 + payload.size());
  ByteWriter w(out);
  w.u16(original_seq);
  w.bytes(payload);
  return out;
}

std::optional<std::pair<uint16_t, std::span<const uint8_t>>> parse_rtx_payload(std::span<const uint8_t> payload) {
  ByteReader r(payload);
  auto seq = r.u16();
  if (!seq) return std::nullopt;
  // A payload of just two bytes yields an empty span rather than none, and the span points into
  // `payload`.
  return std::pair{*seq, r.rest()};
}

}  // namespace telvo::media
