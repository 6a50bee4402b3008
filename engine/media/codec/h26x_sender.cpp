/*
 * Holds the sending state used by the packetizers: kept parameter sets and a running DON that is
 * written into payloads. The DON sits between a unit's header and its content, and it advances
 * once per unit, not per payload. Callers must check sizes first, as nothing here validates them.
 */
#include "engine/media/codec/h26x_sender.h"

#include <algorithm>

namespace telvo::media {

void H26xSenderState::put_don(std::vector<uint8_t>& p) {
  p.push_back(static_cast<uint8_t>(don >> 8));
  p.push_back(static_cast<uint8_t>(don));
  // Wraps from 65535 to 0.
  ++don;
}

// The pointers refer into the optionals, so they must be used before forget() or a new set
// replaces them.
std::vector<const std::vector<uint8_t>*> H26xSenderState::kept() const {
  std::vector<const std::vector<uint8_t>*> units;
  for (const auto* unit : {&vps, &sps, &pps}) {
    if (*unit) units.push_back(&**unit);
  }
  return units;
}

void H26xSenderState::forget() {
  vps.reset();
  sps.reset();
  pps.reset();
}

void H26xSenderState::send_single(std::span<const uint8_t> nal, Payloads& out) {
  std::vector<uint8_t> p;
  p.reserve(nal.size() + don_size());
  p.insert(p.end(), nal.begin(), nal.begin() + 2);
  if (with_don) put_don(p);
  p.insert(p.end(), nal.begin() + 2, nal.end());
  out.push_back(std::move(p));
}

void H26xSenderState::send_fragments(size_t budget, std::span<const uint8_t> nal, uint8_t h0, uint8_t h1,
                                     uint8_t fu_type, Payloads& out) {
  auto rest = nal.subspan(2);
  size_t at = 0;
  while (at < rest.size()) {
    const bool first = at == 0;
    // Only the first fragment gives up room for the DON. With a budget of 1200 and DON, a
    // 3000-byte unit has 2998 content bytes, cut into 1195, 1197 and 606.
    const size_t room = budget - 3 - (first ? don_size() : 0);
    const size_t n = std::min(room, rest.size() - at);
    std::vector<uint8_t> p;
    p.reserve(n + 3 + don_size());
    p.push_back(h0);
    p.push_back(h1);
    p.push_back(static_cast<uint8_t>((first ? 0x80 : 0) | (at + n == rest.size() ? 0x40 : 0) | fu_type));
    if (first && with_don) put_don(p);
    p.insert(p.end(), rest.begin() + static_cast<ptrdiff_t>(at), rest.begin() + static_cast<ptrdiff_t>(at + n));
    out.push_back(std::move(p));
    at += n;
  }
}

}  // namespace telvo::media
