/*
 * Splits Annex B access units into RTP payloads and joins them back. The packetizer holds back SPS
 * and PPS and, once it has both, puts them in front of the next unit that is not a delimiter;
 * `send_unit` then sends units whole or in fragments. The depacketizer chooses its path by packet
 * type and gathers fragments in `fragments_`. Both classes keep state across calls, so frames and
 * payloads must be passed in stream order.
 */
#include "engine/media/codec/h264.h"

#include <algorithm>

#include "engine/media/codec/annexb.h"

namespace telvo::media {

namespace {

constexpr uint8_t kStapA = 24;
constexpr uint8_t kFuA = 28;
constexpr uint8_t kSps = 7;
constexpr uint8_t kPps = 8;
constexpr uint8_t kAud = 9;
constexpr uint8_t kIdr = 5;

// One NAL unit as a single NAL unit packet when it fits, else as FU-A
// fragments of at most `budget` bytes; dropped when the budget cannot hold
// a fragment with content.
void send_unit(size_t budget, std::span<const uint8_t> nal, Payloads& out) {
  if (nal.size() <= budget) {
    out.emplace_back(nal.begin(), nal.end());
    return;
  }
  // The FU indicator and FU header take two bytes, so a third is needed for content.
  if (budget < 3) return;
  // The indicator keeps the NRI bits and the real type moves to the FU header. An IDR header 0x65
  // gives indicator 0x7C, with FU headers 0x85 first, 0x05 between and 0x45 last.
  const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0x60) | kFuA);
  const uint8_t type = nal[0] & 0x1F;
  const size_t room = budget - 2;
  // The original header byte is not sent, as the receiver rebuilds it from those two bytes.
  auto rest = nal.subspan(1);
  // The unit is larger than the budget, so `rest` always exceeds `room` and no fragment is both
  // first and last. A 10-byte unit at a budget of 6 gives pieces of 4, 4 and 1.
  for (size_t at = 0; at < rest.size(); at += room) {
    const size_t n = std::min(room, rest.size() - at);
    uint8_t header = type;
    if (at == 0) header |= 0x80;
    if (at + n == rest.size()) header |= 0x40;
    std::vector<uint8_t> p;
    p.reserve(n + 2);
    p.push_back(indicator);
    p.push_back(header);
    p.insert(p.end(), rest.begin() + static_cast<ptrdiff_t>(at), rest.begin() + static_cast<ptrdiff_t>(at + n));
    out.push_back(std::move(p));
  }
}

}  // namespace

PacketizeResult H264Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  if (frame.empty() || budget == 0) return out;
  for (auto nal : split_annexb(frame, StartCodes::AnyZeroRun)) {
    // Tested before the unit type is looked at, so parameter sets count too. The error discards
    // the payloads already made for this frame.
    if (single_nal_only_ && nal.size() > budget) {
      PacketError error = PacketError::of(PacketError::Kind::ErrPayloadTooLarge);
      error.size = nal.size();
      error.available = budget;
      return std::unexpected(error);
    }
    packetize_nal(budget, nal, out);
  }
  return out;
}

void H264Packetizer::packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out) {
  if (nal.empty()) return;
  const uint8_t type = nal[0] & 0x1F;
  // Delimiters are left out, since the RTP timestamp and marker already bound the access unit.
  if (type == kAud) return;
  // The sets are copied because `nal` is only a view and they may wait for a later frame. A newer
  // set replaces the one held.
  if (type == kSps || type == kPps) {
    (type == kSps ? sps_ : pps_) = std::vector<uint8_t>(nal.begin(), nal.end());
    return;
  }
  if (sps_ && pps_) {
    // One header byte and a 2-byte length before each set: an SPS of 20 and a PPS of 4 bytes take
    // 29.
    const size_t stap_size = 1 + 2 + sps_->size() + 2 + pps_->size();
    if (!single_nal_only_ && stap_size <= budget && sps_->size() <= 0xFFFF && pps_->size() <= 0xFFFF) {
      std::vector<uint8_t> stap;
      stap.reserve(stap_size);
      // Type 24 with both NRI bits set.
      stap.push_back(0x78);
      // The SPS goes first because the PPS refers to it.
      for (const auto* unit : {&*sps_, &*pps_}) {
        stap.push_back(static_cast<uint8_t>(unit->size() >> 8));
        stap.push_back(static_cast<uint8_t>(unit->size()));
        stap.insert(stap.end(), unit->begin(), unit->end());
      }
      out.push_back(std::move(stap));
    } else {
      // The parameter sets must reach the receiver before this unit even
      // when they do not fit together: send them one by one.
      send_unit(budget, *sps_, out);
      send_unit(budget, *pps_, out);
    }
    // Cleared so that the pair is sent once; nothing is repeated until the encoder supplies both
    // again.
    sps_.reset();
    pps_.reset();
  }
  send_unit(budget, nal, out);
}

bool H264Depacketizer::is_start(std::span<const uint8_t> payload) {
  if (payload.size() < 2) return false;
  // The mask ignores the lowest type bit, so types 28 and 29 both match; in both, the top bit of
  // the second byte marks the first fragment.
  if ((payload[0] & 0x1E) == 0x1C) return (payload[1] & 0x80) != 0;
  return true;
}

bool H264Depacketizer::is_end(bool marker, std::span<const uint8_t> /*payload*/) { return marker; }

DepacketizeResult H264Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                                CodecExtra& extra) {
  if (payload.empty()) return std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  auto& key = extra_as<KeyframeExtra>(extra);
  const uint8_t type = payload[0] & 0x1F;
  if (type >= 1 && type <= 23) {
    if (type == kIdr) key.is_keyframe = true;
    append_annexb(out, payload);
    return {};
  }
  if (type == kStapA) {
    size_t at = 1;
    // A single leftover byte is too short for a length and ends the loop without an error. A size
    // beyond the payload fails, with earlier units already in `out`.
    while (payload.size() >= 3 && at + 2 <= payload.size()) {
      const size_t size = (size_t{payload[at]} << 8) | payload[at + 1];
      at += 2;
      const size_t left = payload.size() - at;
      if (size > left) return std::unexpected(PacketError::stap_a_size(size, left));
      auto unit = payload.subspan(at, size);
      if (!unit.empty() && (unit[0] & 0x1F) == kIdr) key.is_keyframe = true;
      append_annexb(out, unit);
      at += size;
    }
    return {};
  }
  if (type == kFuA) {
    if (payload.size() < 2) return std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
    const uint8_t fu = payload[1];
    // A start fragment always begins a fresh unit: bytes of an unfinished
    // one must never be glued in front of it.
    if (fu & 0x80) fragments_.emplace();
    // Fragments whose start was lost are ignored without an error until the next start.
    if (!fragments_) return {};
    fragments_->insert(fragments_->end(), payload.begin() + 2, payload.end());
    if (fu & 0x40) {
      // Undoes the split done when sending: 0x7C and 0x45 give 0x65 again.
      const uint8_t header = static_cast<uint8_t>((payload[0] & 0x60) | (fu & 0x1F));
      if ((fu & 0x1F) == kIdr) key.is_keyframe = true;
      // The unit reaches `out` only with its end fragment, so one that never ends leaves no
      // partial bytes there.
      append_start_code(out);
      out.push_back(header);
      out.insert(out.end(), fragments_->begin(), fragments_->end());
      fragments_.reset();
    }
    return {};
  }
  return std::unexpected(PacketError::nalu_not_handled(type));
}

}  // namespace telvo::media
