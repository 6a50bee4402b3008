/*
 * Turns H.266 access units into RTP payloads and back. On the way out, packetize splits a frame
 * into NAL units, and packetize_nal holds parameter sets back in state_ until another kind of unit
 * follows, then sends them ahead of it, together if they fit. Units within the budget go out whole
 * and larger ones as fragments. On the way in, depacketize appends to the caller's buffer with
 * start codes and keeps an unfinished fragmented unit in fragments_ between calls, so payloads
 * must arrive in sending order.
 */
#include "engine/media/codec/h266.h"

#include <algorithm>

#include "engine/media/codec/annexb.h"

namespace telvo::media {

namespace {

constexpr uint8_t kAp = 28;
constexpr uint8_t kFu = 29;

uint8_t nal_type(std::span<const uint8_t> nal) { return nal[1] >> 3; }
bool is_keyframe_type(uint8_t type) { return type >= 7 && type <= 9; }

}  // namespace

PacketizeResult H266Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  budget = std::min(budget, kH26xMaxBudget);
  // At least 4 bytes also keeps the divisor below nonzero: each fragment spends 3 bytes on
  // headers.
  if (frame.empty() || budget < 4) return out;
  out.reserve(frame.size() / (budget - 3) + 4);
  for (auto nal : split_annexb(frame, StartCodes::ThreeOrFour)) packetize_nal(budget, nal, out);
  return out;
}

void H266Packetizer::packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out) {
  if (nal.size() < 2) return;
  const uint8_t type = nal_type(nal);
  const size_t don_size = state_.don_size();
  if (type >= 14 && type <= 16) {
    // A later set of the same type replaces the kept one, so only the newest is sent.
    auto& slot = type == 14 ? state_.vps : type == 15 ? state_.sps : state_.pps;
    slot = std::vector<uint8_t>(nal.begin(), nal.end());
    return;
  }
  if (type == 20 || type == kAp || type == kFu) return;
  // The VPS is optional here. Until both SPS and PPS are held, other units pass without flushing
  // anything.
  if (state_.sps && state_.pps) {
    const auto units = state_.kept();
    // Two header bytes, the DON if used, then a 2-byte length before each unit. An SPS of 20 bytes
    // and a PPS of 8 without DON need 2 + 22 + 10 = 34.
    size_t size = 2 + don_size;
    bool fits = true;
    // Starting values for the merge: the F bit is set if any unit has it, while layer and temporal
    // ids take the lowest found.
    uint8_t f = 0, layer = 0x3F, tid = 7;
    for (const auto* unit : units) {
      if (unit->size() > 0xFFFF) fits = false;
      size += 2 + unit->size();
      f |= (*unit)[0] & 0x80;
      layer = std::min<uint8_t>(layer, (*unit)[0] & 0x3F);
      tid = std::min<uint8_t>(tid, (*unit)[1] & 0x07);
    }
    if (fits && size <= budget) {
      std::vector<uint8_t> ap;
      ap.reserve(size);
      ap.push_back(static_cast<uint8_t>(f | layer));
      ap.push_back(static_cast<uint8_t>(kAp << 3 | std::max<uint8_t>(tid, 1)));
      if (state_.with_don) {
        const uint16_t first_don = state_.don;
        ap.push_back(static_cast<uint8_t>(first_don >> 8));
        ap.push_back(static_cast<uint8_t>(first_don));
        // The packet carries only the first unit's DON, but the counter moves past every unit
        // inside, keeping later numbers in step.
        state_.don = static_cast<uint16_t>(first_don + units.size());
      }
      for (const auto* unit : units) {
        ap.push_back(static_cast<uint8_t>(unit->size() >> 8));
        ap.push_back(static_cast<uint8_t>(unit->size()));
        ap.insert(ap.end(), unit->begin(), unit->end());
      }
      out.push_back(std::move(ap));
    } else {
      for (const auto* unit : units) {
        if (unit->size() + don_size <= budget) state_.send_single(*unit, out);
      }
    }
    state_.forget();
  }
  if (nal.size() + don_size <= budget) {
    state_.send_single(nal, out);
    return;
  }
  // The first fragment must have room for a content byte after 3 header bytes and the DON;
  // send_fragments subtracts these from the budget unchecked.
  if (nal.size() <= 2 || budget <= 3 + don_size) return;
  const uint8_t h0 = nal[0];
  // 0xE8 is type 29 shifted left by 3; the low three bits keep the unit's temporal id. The real
  // type travels in the FU header.
  const uint8_t h1 = static_cast<uint8_t>((nal[1] & 0x07) | 0xE8);
  state_.send_fragments(budget, nal, h0, h1, type & 0x1F, out);
}

bool H266Depacketizer::is_start(std::span<const uint8_t> payload) {
  if (payload.size() < 2) return false;
  if (!(payload[0] & 0x80) && (payload[1] & 0xF8) == 232) return payload.size() > 2 && (payload[2] & 0x80);
  return true;
}

bool H266Depacketizer::is_end(bool marker, std::span<const uint8_t> payload) {
  if (payload.size() < 2) return false;
  // 232 is type 29 in the upper five bits. A fragment ends on its own E bit, whatever the marker
  // says.
  if ((payload[1] & 0xF8) == 232) return payload.size() > 2 && (payload[2] & 0x40);
  return marker;
}

DepacketizeResult H266Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                                CodecExtra& extra) {
  const auto too_short = std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  const auto corrupted = std::unexpected(PacketError::of(PacketError::Kind::ErrH266CorruptedPacket));
  if (payload.size() < 3) return too_short;
  if (payload[0] & 0x80) return corrupted;
  auto& key = extra_as<KeyframeExtra>(extra);
  const uint8_t type = nal_type(payload);
  const size_t don_size = with_don_ ? 2 : 0;
  if (type == kAp) {
    // Units are appended as they are parsed, so a failure cuts the buffer back to this length and
    // leaves earlier content intact.
    const size_t mark = out.size();
    bool keyframe = false;
    auto fail = [&](auto error) -> DepacketizeResult {
      out.resize(mark);
      return error;
    };
    size_t at = 2 + don_size;
    size_t written = 0;
    while (at < payload.size()) {
      if (at + 2 > payload.size()) return fail(too_short);
      const size_t size = (size_t{payload[at]} << 8) | payload[at + 1];
      // Two bytes is the least a unit can have, since nal_type reads its second byte.
      if (size < 2 || at + 2 + size > payload.size()) return fail(too_short);
      auto unit = payload.subspan(at + 2, size);
      const uint8_t unit_type = nal_type(unit);
      if (unit_type == kAp || unit_type == kFu) return fail(corrupted);
      keyframe |= is_keyframe_type(unit_type);
      append_annexb(out, unit);
      at += 2 + size;
      ++written;
    }
    if (written < 2) return fail(too_short);
    // Merged only after the whole packet parsed, so a rejected one cannot mark a keyframe.
    key.is_keyframe |= keyframe;
    return {};
  }
  if (type == kFu) {
    const uint8_t fu = payload[2];
    size_t data = 3;
    if (fu & 0x80) {
      // Only the first fragment carries the DON, so later ones have content from byte 3 on.
      if (with_don_) {
        if (payload.size() < 3 + don_size) return too_short;
        data += don_size;
      }
      // A new start discards any unfinished unit collected before it.
      fragments_.emplace();
    }
    // Without a start seen, a middle or end fragment is skipped and is not an error.
    if (!fragments_) return {};
    fragments_->insert(fragments_->end(), payload.begin() + static_cast<ptrdiff_t>(data), payload.end());
    if (fu & 0x40) {
      const uint8_t fu_type = fu & 0x1F;
      if (is_keyframe_type(fu_type)) key.is_keyframe = true;
      append_start_code(out);
      out.push_back(payload[0]);
      // Rebuilds the second header byte the sender replaced: FU type 7 with temporal id 1 gives
      // 0x39.
      out.push_back(static_cast<uint8_t>(fu_type << 3 | (payload[1] & 0x07)));
      out.insert(out.end(), fragments_->begin(), fragments_->end());
      fragments_.reset();
    }
    return {};
  }
  // A single NAL unit packet with DON carries it after the header
  // (RFC 9328 section 4.3.1); the decoder must not see it.
  if (payload.size() < 2 + don_size) return too_short;
  if (is_keyframe_type(type)) key.is_keyframe = true;
  append_start_code(out);
  out.insert(out.end(), payload.begin(), payload.begin() + 2);
  out.insert(out.end(), payload.begin() + static_cast<ptrdiff_t>(2 + don_size), payload.end());
  return {};
}

}  // namespace telvo::media
