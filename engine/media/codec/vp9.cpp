/*
 * Cuts VP9 frames into RTP payloads that each open with a descriptor, and strips such descriptors
 * on receipt. The packetizer's picture id moves on once per frame sent, and so does its base-layer
 * index when layered. The depacketizer keeps the last unwrapped value of both counters as the
 * reference for the next payload. It also keeps the last layer sizes, which are reported with
 * later payloads that carry none.
 */
#include "engine/media/codec/vp9.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/media/codec/bits.h"

namespace telvo::media {

bool vp9_is_keyframe(std::span<const uint8_t> frame) {
  if (frame.empty()) return false;
  const uint8_t b = frame[0];
  if ((b >> 6) != 2) return false;
  // The low profile bit comes first in the byte. In 0x82 the profile is 0 and bits 3 and 2 are
  // clear, so it is a key frame; 0x86 sets bit 2 and is an inter frame.
  const unsigned profile = ((b >> 5) & 1u) | (((b >> 4) & 1u) << 1);
  // Profile 3 has a reserved bit before show_existing_frame.
  const unsigned shift = profile == 3 ? 1 : 0;
  const bool show_existing = (b >> (3 - shift)) & 1u;
  const bool inter = (b >> (2 - shift)) & 1u;
  return !show_existing && !inter;
}

PacketizeResult Vp9Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  if (frame.empty() || budget == 0) return out;
  const size_t overhead = layered_ ? 8 : 3;
  // Leaves room for at least one frame byte per payload, since a step of zero would loop forever.
  // A frame refused here uses up no picture id.
  if (budget <= overhead) return out;
  const size_t room = budget - overhead;
  const bool key = layered_ && vp9_is_keyframe(frame);
  if (layered_) ++tl0_pic_idx_;
  // With a budget of 1200 and no layers, a 3000-byte frame gives payloads of 1197, 1197 and 606
  // frame bytes.
  for (size_t at = 0; at < frame.size(); at += room) {
    const size_t n = std::min(room, frame.size() - at);
    const bool first = at == 0;
    const bool last = at + n == frame.size();
    std::vector<uint8_t> p;
    p.reserve(n + overhead);
    uint8_t b0 = 0x80 | (first ? 0x08 : 0) | (last ? 0x04 : 0);
    if (layered_) {
      // The first of several payloads of a key frame gets 0xAA, a middle payload of an inter frame
      // 0xE0.
      b0 |= 0x20 | (key ? 0 : 0x40) | (first && key ? 0x02 : 0);
    } else {
      b0 |= 0x10;
    }
    p.push_back(b0);
    p.push_back(static_cast<uint8_t>(0x80 | (picture_id_ >> 8)));
    p.push_back(static_cast<uint8_t>(picture_id_));
    if (layered_) {
      p.push_back(0x10);
      p.push_back(tl0_pic_idx_);
      if (first && key) p.push_back(0);
    }
    p.insert(p.end(), frame.begin() + static_cast<ptrdiff_t>(at), frame.begin() + static_cast<ptrdiff_t>(at + n));
    out.push_back(std::move(p));
  }
  // Advanced after the loop so that all payloads of a frame share one id; 0x7FFF wraps to 0 to
  // stay within 15 bits.
  picture_id_ = static_cast<uint16_t>((picture_id_ + 1) & 0x7FFF);
  return out;
}

DepacketizeResult Vp9Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                               CodecExtra& extra) {
  const auto too_short = std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  const auto corrupted = std::unexpected(PacketError::of(PacketError::Kind::ErrVP9CorruptedPacket));
  ByteReader r(payload);
  auto b0 = r.u8();
  if (!b0) return too_short;
  const bool i = *b0 & 0x80, p = *b0 & 0x40, l = *b0 & 0x20, f = *b0 & 0x10;
  const bool b = *b0 & 0x08, v = *b0 & 0x02;
  std::optional<uint64_t> picture_id;
  std::optional<uint64_t> tl0;
  std::optional<uint8_t> tid;
  std::optional<uint8_t> sid;
  if (i) {
    auto p0 = r.u8();
    if (!p0) return too_short;
    // The top bit selects the long form: 0x81 0x05 is the 15-bit id 261, while 0x05 alone is the
    // 7-bit id 5.
    if (*p0 & 0x80) {
      auto p1 = r.u8();
      if (!p1) return too_short;
      picture_id = unwrap_counter(picture_id_, ((*p0 & 0x7Fu) << 8) | *p1, 15);
    } else {
      picture_id = unwrap_counter(picture_id_, *p0, 7);
    }
  }
  if (l) {
    auto layer = r.u8();
    if (!layer) return too_short;
    tid = static_cast<uint8_t>(*layer >> 5);
    sid = static_cast<uint8_t>((*layer >> 1) & 0x07);
    if (*sid > 2) return std::unexpected(PacketError::of(PacketError::Kind::ErrTooManySpatialLayers));
    // TL0PICIDX follows the layer byte in non-flexible mode only.
    if (!f) {
      auto idx = r.u8();
      if (!idx) return too_short;
      tl0 = unwrap_counter(tl0_pic_idx_, *idx, 8);
    }
  }
  if (f && p) {
    for (int count = 0;; ++count) {
      // The low bit of each byte announces another, so a third byte with it set is refused before
      // a fourth is read.
      if (count == 3) return std::unexpected(PacketError::of(PacketError::Kind::ErrTooManyPDiff));
      auto diff = r.u8();
      if (!diff) return too_short;
      if (!(*diff & 0x01)) break;
    }
  }
  if (v) {
    auto ss = r.u8();
    if (!ss) return too_short;
    const unsigned spatial = (*ss >> 5) + 1u;
    // The field can name up to 8 layers, but the size arrays indexed below hold 3.
    if (spatial > 3) return corrupted;
    const bool y = *ss & 0x10, g = *ss & 0x08;
    if (y) {
      for (unsigned s = 0; s < spatial; ++s) {
        auto w = r.u16();
        auto h = r.u16();
        if (!w || !h) return too_short;
        widths_[s] = *w;
        heights_[s] = *h;
      }
      // Drops sizes left from an earlier structure that had more layers.
      for (unsigned s = spatial; s < 3; ++s) widths_[s] = heights_[s] = std::nullopt;
    }
    if (g) {
      auto pictures = r.u8();
      if (!pictures) return too_short;
      for (unsigned k = 0; k < *pictures; ++k) {
        auto desc = r.u8();
        if (!desc) return too_short;
        if (!r.skip((*desc >> 2) & 0x03)) return too_short;
      }
    }
  }
  auto rest = r.rest();
  // Stored only once the whole descriptor has parsed, so a payload rejected above does not move
  // the unwrap references.
  if (picture_id) picture_id_ = picture_id;
  if (tl0) tl0_pic_idx_ = tl0;
  auto& vp9 = extra_as<Vp9Extra>(extra);
  vp9.picture_id = picture_id;
  vp9.tl0_pic_idx = tl0;
  vp9.temporal_id = tid;
  vp9.widths = widths_;
  vp9.heights = heights_;
  // Needs the start of a frame without prediction in the base layer; the flag is only set here,
  // never cleared.
  if (b && !p && (!sid || *sid == 0)) vp9.is_keyframe = true;
  out.insert(out.end(), rest.begin(), rest.end());
  return {};
}

}  // namespace telvo::media
