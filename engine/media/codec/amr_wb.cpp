/*
 * Speech is copied through bit readers and writers because in the bandwidth-efficient form it
 * starts in the middle of a byte. The frame type in the header yields the bit count that drives
 * both validation and the copy loops. When unpacking, the whole table of contents is read first,
 * since its entries all precede the speech of the first frame.
 */
#include "engine/media/codec/amr_wb.h"

#include "engine/media/codec/bits.h"

namespace telvo::media {

std::optional<unsigned> amr_wb_frame_bits(unsigned frame_type) {
  static constexpr unsigned kBits[10] = {132, 177, 253, 285, 317, 365, 397, 461, 477, 40};
  if (frame_type < 10) return kBits[frame_type];
  // These types are valid but carry no speech, hence 0 and not none.
  if (frame_type == 14 || frame_type == 15) return 0u;
  return std::nullopt;
}

PacketizeResult AmrWbPacketizer::packetize(size_t budget, std::span<const uint8_t> frame) const {
  Payloads out;
  if (frame.empty() || budget == 0) return out;
  const unsigned ft = (frame[0] >> 3) & 0x0F;
  const auto bits = amr_wb_frame_bits(ft);
  // Type 0 has 132 bits, so exactly 1 + 17 bytes are required. This check also guarantees that the
  // speech reads below cannot run out.
  if (!bits || frame.size() != 1 + (*bits + 7) / 8) {
    return std::unexpected(PacketError::of(PacketError::Kind::ErrAmrWbCorruptedPacket));
  }
  // Type 15 sends nothing, while type 14 still produces a payload of header bits alone.
  if (ft == 15) return out;
  std::vector<uint8_t> p;
  BitWriter w(p);
  if (octet_align_) {
    w.bits(0xF0, 8);
    // The mask keeps type and quality and clears the top bit, marking this as the last entry.
    w.bits(frame[0] & 0x7Cu, 8);
  } else {
    w.bits(15, 4);
    w.bits(0, 1);
    w.bits(ft, 4);
    w.bits((frame[0] >> 2) & 1u, 1);
  }
  BitReader speech(frame.subspan(1));
  for (unsigned left = *bits; left > 0;) {
    const unsigned n = left < 8 ? left : 8;
    w.bits(*speech.bits(n), n);
    left -= n;
  }
  if (p.size() > budget) return std::unexpected(PacketError::of(PacketError::Kind::ErrPayloadTooLarge));
  out.push_back(std::move(p));
  return out;
}

DepacketizeResult AmrWbDepacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out) const {
  const auto too_short = std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  BitReader r(payload);
  if (!r.bits(octet_align_ ? 8 : 4)) return too_short;
  struct Entry {
    unsigned ft;
    unsigned q;
  };
  std::vector<Entry> toc;
  for (bool more = true; more;) {
    auto f = r.bits(1);
    auto ft = r.bits(4);
    auto q = r.bits(1);
    // The two padding bits are consumed in the octet-aligned form alone, thanks to the short
    // circuit.
    if (!f || !ft || !q || (octet_align_ && !r.bits(2))) return too_short;
    if (!amr_wb_frame_bits(*ft)) return std::unexpected(PacketError::of(PacketError::Kind::ErrAmrWbCorruptedPacket));
    toc.push_back({*ft, *q});
    more = *f != 0;
  }
  for (const auto& entry : toc) {
    const unsigned bits = *amr_wb_frame_bits(entry.ft);
    // On a later short read, `out` keeps this header and whatever was already appended.
    out.push_back(static_cast<uint8_t>(entry.ft << 3 | entry.q << 2));
    BitWriter w(out);  // starts a fresh byte: storage form pads each frame
    for (unsigned left = bits; left > 0;) {
      const unsigned n = left < 8 ? left : 8;
      auto v = r.bits(n);
      if (!v) return too_short;
      w.bits(*v, n);
      left -= n;
    }
    if (octet_align_) {
      // Each frame's speech bits are padded to a whole byte in this form.
      const unsigned pad = (8 - bits % 8) % 8;
      // 132 bits leave 4 to skip; 40 bits leave none.
      if (pad && !r.bits(pad)) return too_short;
    }
  }
  return {};
}

}  // namespace telvo::media
