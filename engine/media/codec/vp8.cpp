/*
 * Splits VP8 frames into payloads behind a short descriptor, and strips that descriptor again on
 * receipt. The sender counts frames in picture_id_. The receiver widens the short wire counters
 * against the last accepted values, so its payloads must pass through one object in order; frame
 * bytes are appended without any separator.
 */
#include "engine/media/codec/vp8.h"

#include <algorithm>

#include "engine/common/byte_reader.h"
#include "engine/media/codec/bits.h"

namespace telvo::media {

PacketizeResult Vp8Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  if (frame.empty() || budget == 0) return out;
  // One byte alone, or with a picture id two flag bytes plus an id of one or two bytes.
  const size_t descriptor = !with_picture_id_ ? 1 : picture_id_ < 128 ? 3 : 4;
  if (budget <= descriptor) return out;
  const size_t room = budget - descriptor;
  // Without a picture id, a budget of 1200 leaves 1199 per payload, so 3000 bytes become 1199,
  // 1199 and 602.
  for (size_t at = 0; at < frame.size(); at += room) {
    const size_t n = std::min(room, frame.size() - at);
    std::vector<uint8_t> p;
    p.reserve(descriptor + n);
    p.push_back(static_cast<uint8_t>((with_picture_id_ ? 0x80 : 0) | (at == 0 ? 0x10 : 0)));
    if (with_picture_id_) {
      p.push_back(0x80);
      if (picture_id_ < 128) {
        p.push_back(static_cast<uint8_t>(picture_id_));
      } else {
        // The top bit announces the 15-bit form: id 300 is written as 0x81 0x2C.
        p.push_back(static_cast<uint8_t>(0x80 | (picture_id_ >> 8)));
        p.push_back(static_cast<uint8_t>(picture_id_));
      }
    }
    p.insert(p.end(), frame.begin() + static_cast<ptrdiff_t>(at), frame.begin() + static_cast<ptrdiff_t>(at + n));
    out.push_back(std::move(p));
  }
  // Advances once per frame, so all its payloads share one id, and 32767 is followed by 0.
  picture_id_ = static_cast<uint16_t>((picture_id_ + 1) & 0x7FFF);
  return out;
}

DepacketizeResult Vp8Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                               CodecExtra& extra) {
  const auto too_short = std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  ByteReader r(payload);
  auto b0 = r.u8();
  if (!b0) return too_short;
  const bool x = *b0 & 0x80;
  const bool n = *b0 & 0x20;
  const bool s = *b0 & 0x10;
  const uint8_t partition = *b0 & 0x07;
  std::optional<uint64_t> picture_id;
  std::optional<uint64_t> tl0;
  uint8_t tid = 0;
  bool sync = false;
  if (x) {
    auto ext = r.u8();
    if (!ext) return too_short;
    const bool i = *ext & 0x80, l = *ext & 0x40, t = *ext & 0x20, k = *ext & 0x10;
    // A TL0 index without a temporal layer id is rejected.
    if (l && !t) return std::unexpected(PacketError::of(PacketError::Kind::ErrVP8CorruptedPacket));
    if (i) {
      auto p0 = r.u8();
      if (!p0) return too_short;
      if (*p0 & 0x80) {
        auto p1 = r.u8();
        if (!p1) return too_short;
        picture_id = unwrap_counter(picture_id_, ((*p0 & 0x7Fu) << 8) | *p1, 15);
      } else {
        picture_id = unwrap_counter(picture_id_, *p0, 7);
      }
    }
    if (l) {
      auto idx = r.u8();
      if (!idx) return too_short;
      tl0 = unwrap_counter(tl0_pic_idx_, *idx, 8);
    }
    // T and K share this byte, so it must be consumed when either is set, or it would be taken for
    // frame data.
    if (t || k) {
      auto tyk = r.u8();
      if (!tyk) return too_short;
      tid = static_cast<uint8_t>(*tyk >> 6);
      sync = *tyk & 0x20;
    }
  }
  // A descriptor with no content is an error; this also makes reading rest[0] below valid.
  if (r.empty()) return too_short;
  auto rest = r.rest();
  // Stored only after every check has passed, so a rejected payload does not replace the reference
  // values. A payload lacking a counter leaves the old one in place.
  if (picture_id) picture_id_ = picture_id;
  if (tl0) tl0_pic_idx_ = tl0;
  auto& vp8 = extra_as<Vp8Extra>(extra);
  vp8.picture_id = picture_id;
  vp8.tl0_pic_idx = tl0;
  vp8.discardable = n;
  vp8.sync = sync;
  vp8.layer_index = tid;
  // The VP8 frame header begins only at the start of partition 0, and its lowest bit is 0 for a
  // keyframe.
  if (s && partition == 0 && !(rest[0] & 0x01)) vp8.is_keyframe = true;
  out.insert(out.end(), rest.begin(), rest.end());
  return {};
}

}  // namespace telvo::media
