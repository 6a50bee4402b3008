/*
 * Cuts a temporal unit into OBUs, packs them into payloads, and does the reverse on receipt.
 * Sending parses the whole frame into `obus_` first, so a malformed frame fails before a payload
 * is built, then fills payloads and lets an OBU run on into the next one. Receiving collects the
 * bytes of one OBU in `pending_`, across payloads when the aggregation header says it continues,
 * and `finish_obu` writes it out. `pending_` outlives a call, so payloads must come in sending
 * order.
 */
#include "engine/media/codec/av1.h"

#include <algorithm>

#include "engine/media/codec/bits.h"

namespace telvo::media {

namespace {

const auto kCorrupted = PacketError::of(PacketError::Kind::ErrAv1CorruptedPacket);

uint8_t obu_type(uint8_t header) { return (header >> 3) & 0x0F; }

// Temporal delimiters (2), tile lists (8), padding (15) and the reserved types are not sent.
bool is_dropped_type(uint8_t type) { return type == 0 || type == 2 || type == 8 || type >= 9; }

// One element under construction: which OBU, from which of its bytes, how
// many.
struct Element {
  size_t obu;
  size_t offset;
  size_t length;
};

}  // namespace

PacketizeResult Av1Packetizer::packetize(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  // A payload needs the aggregation byte and at least one OBU byte.
  if (budget < 2 || frame.empty()) return out;
  obus_.clear();
  for (size_t at = 0; at < frame.size();) {
    Obu obu{};
    const uint8_t header = frame[at++];
    // In a packet the OBU is bounded by its element length or by the end of the payload, so its
    // own size field is not needed.
    obu.header[0] = static_cast<uint8_t>(header & ~0x02);
    obu.header_size = 1;
    if (header & 0x04) {
      if (at >= frame.size()) return std::unexpected(kCorrupted);
      obu.header[1] = frame[at++];
      obu.header_size = 2;
    }
    size_t size = frame.size() - at;
    if (header & 0x02) {
      auto leb = read_leb128(frame.subspan(at));
      // Compared by subtraction so that a huge size cannot wrap a sum; `leb->second` is at most
      // the bytes left.
      if (!leb || leb->first > frame.size() - at - leb->second) return std::unexpected(kCorrupted);
      at += leb->second;
      size = static_cast<size_t>(leb->first);
    }
    obu.payload = frame.subspan(at, size);
    at += size;
    if (!is_dropped_type(obu_type(header))) obus_.push_back(obu);
  }
  if (obus_.empty()) return out;

  // A first OBU of type 1, a sequence header, sets the N bit (0x08) on the first payload, which
  // the depacketizer reads as a keyframe.
  const bool new_sequence = obu_type(obus_.front().header[0]) == 1;
  std::vector<Element> elements;
  bool continues_from_previous = false;

  auto emit = [&](bool continues_in_next) {
    // The count field has two bits, so it can state up to three elements, and the last of them
    // then needs no length because it ends with the payload. With four or more the field stays 0
    // and every element carries its length.
    const bool counted = elements.size() <= 3;
    std::vector<uint8_t> p;
    uint8_t aggregation = static_cast<uint8_t>((continues_from_previous ? 0x80 : 0) | (continues_in_next ? 0x40 : 0));
    if (counted) aggregation |= static_cast<uint8_t>(elements.size() << 4);
    if (out.empty() && new_sequence) aggregation |= 0x08;
    p.push_back(aggregation);
    for (size_t e = 0; e < elements.size(); ++e) {
      const auto& el = elements[e];
      if (!counted || e + 1 < elements.size()) write_leb128(p, el.length);
      const auto& obu = obus_[el.obu];
      for (size_t k = el.offset; k < el.offset + el.length; ++k) {
        // `k` runs over header and payload as one sequence, so a cut may even fall inside the
        // header.
        p.push_back(k < obu.header_size ? obu.header[k] : obu.payload[k - obu.header_size]);
      }
    }
    out.push_back(std::move(p));
    elements.clear();
    continues_from_previous = continues_in_next;
  };

  for (size_t index = 0; index < obus_.size(); ++index) {
    const size_t total = obus_[index].size();
    size_t offset = 0;
    while (offset < total) {
      // Cost of what the payload already holds once another element
      // follows: every element then carries its length.
      size_t used = 1;
      // This can exceed the budget: a 9-byte element alone fills a budget of 10, but takes 11
      // bytes once its length is added. `room` is then 0.
      for (const auto& el : elements) used += leb128_size(el.length) + el.length;
      const bool own_length = elements.size() + 1 > 3;
      size_t room = used < budget ? budget - used : 0;
      if (own_length) {
        // The largest n with leb128_size(n) + n <= room.
        size_t n = room > 0 ? room - 1 : 0;
        while (n > 0 && leb128_size(n) + n > room) --n;
        room = n;
      }
      if (elements.empty()) room = budget - 1;
      // Closing the payload empties `elements`, so the next pass has `budget - 1`, at least 1, and
      // the loop moves on.
      if (room == 0) {
        emit(false);
        continue;
      }
      const size_t take = std::min(room, total - offset);
      elements.push_back({index, offset, take});
      offset += take;
      // A cut OBU closes its payload at once, so its remainder is the first element of the next
      // one.
      if (offset < total) emit(true);
    }
  }
  if (!elements.empty()) emit(false);
  return out;
}

// Expects at least the header byte in `pending_`, which holds because empty elements are never
// stored.
DepacketizeResult Av1Depacketizer::finish_obu(std::vector<uint8_t>& out) {
  std::span<const uint8_t> obu(pending_);
  const uint8_t header = obu[0];
  size_t at = 1;
  if (header & 0x04) {
    if (obu.size() < 2) return std::unexpected(kCorrupted);
    at = 2;
  }
  // The output stream needs a size in every OBU: one that came with its own keeps it, the others
  // get it computed from the bytes collected.
  out.push_back(static_cast<uint8_t>(header | 0x02));
  out.insert(out.end(), obu.begin() + 1, obu.begin() + static_cast<ptrdiff_t>(at));
  if (header & 0x02) {
    auto leb = read_leb128(obu.subspan(at));
    if (!leb) return std::unexpected(kCorrupted);
  } else {
    write_leb128(out, obu.size() - at);
  }
  out.insert(out.end(), obu.begin() + static_cast<ptrdiff_t>(at), obu.end());
  pending_.clear();
  return {};
}

DepacketizeResult Av1Depacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                               CodecExtra& extra) {
  if (payload.empty()) return std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  auto& key = extra_as<KeyframeExtra>(extra);
  const uint8_t aggregation = payload[0];
  const bool z = aggregation & 0x80, y = aggregation & 0x40, n = aggregation & 0x08;
  const unsigned w = (aggregation >> 4) & 0x03;
  // Without the Z bit (0x80) the first element begins a new OBU, so leftovers of an unfinished one
  // must not be joined to it.
  if (!z || n) pending_.clear();
  if (n) key.is_keyframe = true;
  size_t at = 1;
  for (unsigned count = 1; at < payload.size(); ++count) {
    size_t size = payload.size() - at;
    if (w == 0 || count < w) {
      auto leb = read_leb128(payload.subspan(at));
      if (!leb || leb->first == 0 || leb->first > payload.size() - at - leb->second) return std::unexpected(kCorrupted);
      at += leb->second;
      size = static_cast<size_t>(leb->first);
    }
    const bool last = at + size == payload.size();
    // A continuation whose beginning was lost has no header to decode. It is passed over, while
    // later elements of the same payload are still used.
    const bool skip = count == 1 && z && pending_.empty();
    if (!skip) {
      pending_.insert(pending_.end(), payload.begin() + static_cast<ptrdiff_t>(at),
                      payload.begin() + static_cast<ptrdiff_t>(at + size));
      // The Y bit (0x40) concerns the last element only; earlier ones are complete.
      if (!(last && y)) {
        if (auto done = finish_obu(out); !done) {
          pending_.clear();
          return done;
        }
      }
    }
    at += size;
    if (w != 0 && count == w) break;
  }
  return {};
}

}  // namespace telvo::media
