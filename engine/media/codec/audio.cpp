/*
 * Cuts frames into payloads by byte count alone and appends received payloads to the frame being
 * rebuilt, without changing a coded byte. Nothing is kept between calls; the telephone-event class
 * holds just its clock rate, which turns the tick count of a report into time.
 */
#include "engine/media/codec/audio.h"

#include <algorithm>

namespace telvo::media {

PacketizeResult packetize_split(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  // A zero budget has to leave here, since a step of zero would never move `at` forward.
  if (budget == 0) return out;
  // Only the last piece can be short: 400 bytes at a budget of 160 give 160, 160 and 80.
  for (size_t at = 0; at < frame.size(); at += budget) {
    auto piece = frame.subspan(at, std::min(budget, frame.size() - at));
    out.emplace_back(piece.begin(), piece.end());
  }
  return out;
}

PacketizeResult packetize_whole(size_t budget, std::span<const uint8_t> frame) {
  Payloads out;
  if (frame.empty() || budget == 0) return out;
  if (frame.size() > budget) return std::unexpected(PacketError::of(PacketError::Kind::ErrPayloadTooLarge));
  out.emplace_back(frame.begin(), frame.end());
  return out;
}

PacketizeResult packetize_null(std::span<const uint8_t> frame) {
  Payloads out;
  out.emplace_back(frame.begin(), frame.end());
  return out;
}

DepacketizeResult depacketize_passthrough(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  out.insert(out.end(), payload.begin(), payload.end());
  return {};
}

DepacketizeResult depacketize_cn(std::span<const uint8_t> payload, std::vector<uint8_t>& out) {
  if (payload.empty()) return std::unexpected(PacketError::of(PacketError::Kind::ErrShortPacket));
  return depacketize_passthrough(payload, out);
}

DepacketizeResult TelephoneEventDepacketizer::depacketize(std::span<const uint8_t> payload, std::vector<uint8_t>& out,
                                                          CodecExtra& extra) const {
  if (payload.empty() || payload.size() % 4 != 0) {
    return std::unexpected(PacketError::telephone_event("payload must contain one or more complete 4-byte reports"));
  }
  // Later reports count towards the length check above but are not read.
  out.insert(out.end(), payload.begin(), payload.begin() + 4);
  auto& event = extra_as<TelephoneEvent>(extra);
  event.code = payload[0];
  event.end = (payload[1] & 0x80) != 0;
  event.volume = payload[1] & 0x3F;
  // Big-endian ticks: bytes 0x03 0x20 make 800, which at 8000 Hz is 100,000,000 ns. The 64-bit
  // type keeps the product with 1'000'000'000 from overflowing.
  const uint64_t ticks = (uint64_t{payload[2]} << 8) | payload[3];
  // Rounded to the nearest nanosecond; a zero clock rate yields no duration.
  const uint64_t nanos = clock_rate_ == 0 ? 0 : (ticks * 1'000'000'000 + clock_rate_ / 2) / clock_rate_;
  event.duration = Duration(static_cast<int64_t>(nanos));
  return {};
}

}  // namespace telvo::media
