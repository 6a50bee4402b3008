/*
 * Turns Annex B access units into H.265 RTP payloads and back, with a decoding order number (DON)
 * in the packets when that is switched on. Sending keeps the parameter sets in `state_` and puts
 * them ahead of the next other unit, in one aggregation packet when they fit; the DON counter
 * there runs on from frame to frame. Receiving branches on the packet type, writes whole units
 * straight to the output and collects fragments in `fragments_`. Both directions therefore need
 * their calls in stream order.
 */
#include "engine/media/codec/h265.h"

#include <algorithm>

#include "engine/media/codec/annexb.h"

namespace telvo::media {

namespace {

constexpr uint8_t kAp = 48;
constexpr uint8_t kFu = 49;
constexpr uint8_t kPaci = 50;

// The type sits above the lowest bit of the first byte: 0x26 gives 19. The span must not be empty.
uint8_t nal_type(std::span<const uint8_t> nal) { return (nal[0] >> 1) & 0x3F; }
// These are the BLA, IDR and CRA pictures, where decoding can begin.
bool is_keyframe_type(uint8_t type) { return type >= 16 && type <= 21; }

}  // namespace

PacketizeResult H265Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  budget = std::min(budget, kH26xMaxBudget);
  // A fragment spends two bytes on the payload header and one on the FU header, so 4 is the least
  // that carries content. It also keeps the divisor below from being zero.
  if (frame.empty() || budget < 4) return out;
  out.reserve(frame.size() / (budget - 3) + 4);
  for (auto nal : split_annexb(frame, StartCodes::AnyZeroRun)) packetize_nal(budget, nal, out);
  return out;
}

void H265Packetizer::packetize_nal(size_t budget, std::span<const uint8_t> nal, Payloads& out) {
  if (nal.size() < 2) return;
  const uint8_t type = nal_type(nal);
  const size_t don_size = state_.don_size();
  if (type >= 32 && type <= 34) {
    // Types 32, 33 and 34 are VPS, SPS and PPS; the copy outlives the frame that `nal` points
    // into.
    auto& slot = type == 32 ? state_.vps : type == 33 ? state_.sps : state_.pps;
    slot = std::vector<uint8_t>(nal.begin(), nal.end());
    return;
  }
  if (type == 35) return;
  // A missing VPS does not hold the other two back.
  if (state_.sps && state_.pps) {
    const auto units = state_.kept();
    std::vector<uint8_t> ap;
    // 0x60 is type 48 shifted into place; 0x81 keeps the other bits of the byte from the unit that
    // follows.
    ap.push_back(static_cast<uint8_t>((nal[0] & 0x81) | 0x60));
    ap.push_back(nal[1]);
    const uint16_t first_don = state_.don;
    if (state_.with_don) {
      ap.push_back(static_cast<uint8_t>(first_don >> 8));
      ap.push_back(static_cast<uint8_t>(first_don));
    }
    bool fits = true;
    for (size_t i = 0; i < units.size(); ++i) {
      if (units[i]->size() > 0xFFFF) fits = false;
      // The first unit has a full 2-byte DON, later ones a single byte with the difference less
      // one, so 0 means the next number. Starting at 10, three units count as 10, 11 and 12, and
      // the counter moves to 13.
      if (state_.with_don && i > 0) ap.push_back(0);
      ap.push_back(static_cast<uint8_t>(units[i]->size() >> 8));
      ap.push_back(static_cast<uint8_t>(units[i]->size()));
      ap.insert(ap.end(), units[i]->begin(), units[i]->end());
    }
    if (fits && ap.size() <= budget) {
      out.push_back(std::move(ap));
      // Advanced only once the packet is kept, so a discarded `ap` uses up no numbers.
      if (state_.with_don) state_.don = static_cast<uint16_t>(first_don + units.size());
    } else {
      for (const auto* unit : units) {
        if (unit->size() + don_size <= budget) state_.send_single(*unit, out);
      }
    }
    state_.forget();
  }
  // The DON rides inside the budget, not on top of it.
  if (nal.size() + don_size <= budget) {
    state_.send_single(nal, out);
    return;
  }
  // The first fragment also carries a 2-byte DON, which makes five bytes before any content.
  if (state_.with_don && budget < 6) return;
  const uint8_t h0 = static_cast<uint8_t>((nal[0] & 0x81) | 0x62);
  const uint8_t h1 = nal[1];
  state_.send_fragments(budget, nal, h0, h1, type, out);
}

bool H265Depacketizer::is_start(std::span<const uint8_t> payload) {
  if (payload.size() < 2) return false;
  // 98 is type 49 shifted by one, so the third byte is the FU header and its top bit marks the
  // first fragment.
  if ((payload[0] & 0xFE) == 98) return payload.size() > 2 && (payload[2] & 0x80);
  return true;
}

bool H265Depacketizer::is_end(bool marker, std::span<const uint8_t> payload) {
  if (payload.size() < 2) return false;
  if ((payload[0] & 0x7E) == 98) return payload.size() > 2 && (payload[2] & 0x40);
  return marker;
}

DepacketizeResult H265Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                                CodecExtra& extra) {
  const auto too_short = std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  if (payload.size() < 3) return too_short;
  if (payload[0] & 0x80) return std::unexpected(PacketError::of(PacketError::Kind::ErrH265CorruptedPacket));
  auto& key = extra_as<KeyframeExtra>(extra);
  const uint8_t type = nal_type(payload);
  const size_t don_size = with_don_ ? 2 : 0;
  if (type == kAp) {
    // Kept so that a packet with fewer than two units, too few for an aggregation packet, can be
    // taken back from the output.
    const size_t mark = out.size();
    size_t at = 2;
    size_t written = 0;
    while (true) {
      // Skips the DON bytes, two before the first unit and one before each later one. The first
      // size is then at 4, and after a 10-byte unit the next is at 17.
      at += with_don_ ? (written == 0 ? 2 : 1) : 0;
      if (at + 2 > payload.size()) break;
      const size_t size = (size_t{payload[at]} << 8) | payload[at + 1];
      // A truncated unit ends the loop; those before it stay if there are at least two.
      if (at + 2 + size > payload.size()) break;
      auto unit = payload.subspan(at + 2, size);
      if (unit.size() >= 2 && is_keyframe_type(nal_type(unit))) key.is_keyframe = true;
      append_annexb(out, unit);
      at += 2 + size;
      ++written;
    }
    if (written < 2) {
      out.resize(mark);
      return too_short;
    }
    return {};
  }
  if (type == kFu) {
    if (payload.size() <= 3) return too_short;
    const uint8_t fu = payload[2];
    size_t data = 3;
    if (fu & 0x80) {
      // Only the start fragment carries a DON, so its content begins at byte 5 and later fragments
      // keep 3.
      if (with_don_) {
        if (payload.size() < 6) return too_short;
        data += 2;
      }
      fragments_.emplace();
    }
    if (!fragments_) return {};
    fragments_->insert(fragments_->end(), payload.begin() + static_cast<ptrdiff_t>(data), payload.end());
    if (fu & 0x40) {
      const uint8_t fu_type = fu & 0x3F;
      // Puts the real type back and takes the low nine bits, layer and temporal ids, from the
      // packet: 0x62 0x01 with type 19 gives 0x26 0x01.
      const uint16_t header = static_cast<uint16_t>(fu_type << 9 | (((payload[0] << 8) | payload[1]) & 0x1FF));
      if (is_keyframe_type(fu_type)) key.is_keyframe = true;
      append_start_code(out);
      out.push_back(static_cast<uint8_t>(header >> 8));
      out.push_back(static_cast<uint8_t>(header));
      out.insert(out.end(), fragments_->begin(), fragments_->end());
      fragments_.reset();
    }
    return {};
  }
  if (type == kPaci) {
    if (payload.size() < 5) return too_short;
    const size_t phes = (((size_t{payload[2]} << 8) | payload[3]) >> 4) & 0x1F;
    // The size is at least 5 here, so the subtraction cannot wrap, and passing the test leaves at
    // least one byte after the extension.
    if (phes >= payload.size() - 4) return too_short;
    append_annexb(out, payload.subspan(4 + phes));
    return {};
  }
  if (is_keyframe_type(type)) key.is_keyframe = true;
  // A single NAL unit packet carries its DON between the header and the
  // body (RFC 7798 section 4.4.1); the decoder must not see it.
  if (with_don_) {
    if (payload.size() < 2 + don_size) return too_short;
    append_start_code(out);
    out.insert(out.end(), payload.begin(), payload.begin() + 2);
    out.insert(out.end(), payload.begin() + 4, payload.end());
    return {};
  }
  // Without a DON the payload is the NAL unit itself, header included.
  append_annexb(out, payload);
  return {};
}

}  // namespace telvo::media
