/*
 * Builds the RTCP reception report for one received stream. The counts come from the stream's
 * sequence register and are compared with the totals saved at the last report, which each build
 * then replaces. The helpers turn counts, jitter and delay into the report's field widths,
 * saturating instead of wrapping.
 */
#include "engine/media/rtcp/report_block.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvo::media {

namespace {
constexpr int64_t kMinLost = -8388608;
constexpr int64_t kMaxLost = 8388607;
__extension__ typedef __int128 Wide;
}  // namespace

uint8_t fraction_lost(int64_t expected_interval, int64_t received_interval) {
  if (expected_interval <= 0) return 0;
  // The wide type keeps the difference and the product below from overflowing. Duplicates can make
  // more packets received than expected, which counts as no loss.
  const Wide lost = static_cast<Wide>(expected_interval) - received_interval;
  if (lost <= 0) return 0;
  // 10 lost of 100 gives 25; a total loss would give 256 and is held at 255.
  return static_cast<uint8_t>(std::min<Wide>(lost * 256 / expected_interval, 255));
}

uint32_t cumulative_lost_field(int64_t expected, int64_t received) {
  const Wide lost = static_cast<Wide>(expected) - received;
  const auto clamped = static_cast<int32_t>(std::clamp<Wide>(lost, kMinLost, kMaxLost));
  // Keeps the low 24 bits in two's complement, so a loss of -3 becomes 0xFFFFFD.
  return static_cast<uint32_t>(clamped) & 0xFFFFFF;
}

uint32_t jitter_in_rtp_units(double jitter_us, uint32_t clock_rate) {
  // A jitter of 2500 us at 48000 Hz gives 120 units.
  const double units = std::round(jitter_us / 1'000'000.0 * clock_rate);
  if (!(units > 0)) return 0;
  if (units >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(units);
}

uint32_t compact_delay(Instant since, Instant now) {
  // Counts in 1/65536 s, so half a second gives 32768.
  const Wide units = static_cast<Wide>(now.saturating_since(since).count()) * 65536 / 1'000'000'000;
  return static_cast<uint32_t>(std::min<Wide>(units, std::numeric_limits<uint32_t>::max()));
}

std::optional<ReceptionReport> build_report_block(StreamRx& stream, Instant now) {
  const auto& nack = stream.nack_register();
  const auto first = stream.first_seq();
  if (!nack || !nack->in_use() || !first) return std::nullopt;
  const uint64_t highest = nack->newest().value;
  // A first number above the newest cannot come from the registers; it
  // counts as nothing expected rather than a wrapped count.
  const uint64_t span = highest >= first->value ? highest - first->value : 0;
  // Both ends count: first 100 and newest 199 make 100 expected. The limit is one short of the
  // maximum to leave room for the added 1.
  const auto expected = static_cast<int64_t>(
      std::min<uint64_t>(span, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - 1) + 1);
  const auto received =
      static_cast<int64_t>(std::min<uint64_t>(stream.received(), std::numeric_limits<int64_t>::max()));
  const int64_t expected_interval = expected - static_cast<int64_t>(stream.expected_at_last_report);
  const int64_t received_interval = received - static_cast<int64_t>(stream.received_at_last_report);
  // Saved only after the intervals are taken. Each build thus starts a new interval, and a second
  // one with no packets in between reports a fraction of 0.
  stream.expected_at_last_report = static_cast<uint64_t>(expected);
  stream.received_at_last_report = static_cast<uint64_t>(received);

  ReceptionReport block;
  block.ssrc = stream.ssrc();
  block.fraction_lost = fraction_lost(expected_interval, received_interval);
  block.packets_lost = cumulative_lost_field(expected, received);
  block.max_seq = static_cast<uint32_t>(highest);
  if (const auto& sample = stream.jitter_sample())
    block.jitter = jitter_in_rtp_units(stream.jitter_us(), sample->clock_rate);
  if (const auto& sr = stream.last_sender_report) {
    block.last_sr_time = compact_ntp(sr->ntp_time);
    block.last_sr_delay = compact_delay(sr->arrival, now);
  }
  return block;
}

}  // namespace telvo::media
