/*
 * Paces sending by turning sent bytes into debts that drain with time. Each timeout drains the
 * debts, derives the current rate from the base rate and the waiting packets, then either requests
 * padding or picks a queue and a next poll instant. Polling hands that queue out, and registering
 * the send adds to the debts the next timeout works from. New rates from an estimate reach the
 * pacing rate only at the following timeout.
 */
#include "engine/media/pacer/paced_pacer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace telvo::media {

namespace {

using namespace std::chrono_literals;

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// round(rate x d / 8), half away from zero, never negative.
int64_t bytes_over(Bitrate rate, Duration d) {
  const double bytes = std::round(rate.as_f64() * seconds(d) / 8.0);
  // Written this way round so that NaN also gives 0; the bound on the next line keeps the cast
  // within 64 bits.
  if (!(bytes > 0)) return 0;
  return bytes >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(bytes);
}

// How long `bytes` take at `rate`; zero without a rate. Debts are capped at
// half a second of their rate, so the result stays small.
Duration drain_time(int64_t bytes, Bitrate rate) {
  if (!(rate.as_f64() > 0) || bytes <= 0) return 0ns;
  const double nanos = std::min(std::round(static_cast<double>(bytes) * 8.0 / rate.as_f64() * 1e9), 1e18);
  return Duration(static_cast<int64_t>(nanos));
}

}  // namespace

PacedPacer::PacedPacer(Bitrate initial_bitrate) : base_rate_(initial_bitrate * 2.0) {}

void PacedPacer::handle_timeout(Instant now, std::vector<PacerQueueReport> reports) {
  polled_ = false;
  next_poll_.reset();
  reason_.reset();
  reports_ = std::move(reports);
  const Duration elapsed = last_timeout_ ? now.saturating_since(*last_timeout_) : 0ns;
  last_timeout_ = now;
  // The debt drains at the rate in force since the last timeout, so this must come before the rate
  // is reset below. At 1 Mbit/s, 5 ms take off 625 bytes.
  media_debt_ = std::max<int64_t>(media_debt_ - bytes_over(current_rate_, elapsed), 0);
  padding_debt_ = std::max<int64_t>(padding_debt_ - bytes_over(padding_rate_, elapsed), 0);
  current_rate_ = base_rate_;
  raise_rate_for_queue_time(now);
  if (request_padding()) return;
  // A queue chosen earlier but not yet polled keeps its turn.
  if (!next_queue_) choose_queue(now);
}

void PacedPacer::raise_rate_for_queue_time(Instant now) {
  double wait_nanos = 0, packets = 0, size = 0;
  for (const auto& r : reports_) {
    // Brings the total wait forward from the report's creation to now, adding the elapsed time
    // once for each waiting packet.
    wait_nanos += static_cast<double>(r.queue_time_origin.count()) +
                  static_cast<double>(r.packet_count) * static_cast<double>(now.saturating_since(r.created_at).count());
    packets += r.packet_count;
    size += static_cast<double>(r.size);
  }
  if (packets == 0) return;
  const double average = wait_nanos / packets;
  double left = static_cast<double>(kMaxQueueTime.count()) - average;
  if (left < 1e6) left = 1e6;  // under 1 ms (or past the limit) counts as 1 ms
  // With 150000 bytes waiting and an average wait of 1.5 s, 0.5 s is left, which needs 2.4 Mbit/s.
  const double needed = size * 8.0 / (left / 1e9);
  if (needed > current_rate_.as_f64()) current_rate_ = Bitrate(std::min(needed, kMaxRateBps));
}

bool PacedPacer::request_padding() {
  const PacerQueueReport* queue = nullptr;
  for (const auto& r : reports_) {
    // One waiting packet in any queue rules out padding.
    if (r.packet_count > 0) return false;
    if (!r.use_for_padding) continue;
    // Absent counts as earliest; on a tie the later report.
    if (!queue || (r.last_emitted && (!queue->last_emitted || *r.last_emitted >= *queue->last_emitted)) ||
        (!r.last_emitted && !queue->last_emitted)) {
      queue = &r;
    }
  }
  if (!queue || media_debt_ != 0 || padding_debt_ != 0 || padding_rate_.as_f64() == 0) return false;
  // At 50 kbit/s, 5 ms of padding come to 31 bytes.
  padding_request_ = PaddingRequest{queue->id, static_cast<uint64_t>(bytes_over(padding_rate_, 5ms))};
  next_queue_ = queue->id;
  return true;
}

void PacedPacer::choose_queue(Instant now) {
  const PacerQueueReport* media = nullptr;
  Instant at = now;
  PollReason reason = PollReason::Media;
  const Duration media_drain = drain_time(media_debt_, current_rate_);
  // Before the first send there is nothing to pace against, so the first queue with packets goes
  // at once, whatever its priority.
  if (!last_send_) {
    for (const auto& r : reports_) {
      if (r.packet_count > 0) {
        media = &r;
        reason = PollReason::FirstSend;
        break;
      }
    }
  } else {
    for (const auto& r : reports_) {
      // Among unpaced queues the oldest waiting packet wins; the media debt is not consulted.
      if (r.packet_count > 0 && r.unpaced && r.first_unsent && (!media || *r.first_unsent < *media->first_unsent)) {
        media = &r;
      }
    }
    if (media) {
      reason = PollReason::Unpaced;
      at = *media->first_unsent;
    } else if (current_rate_.as_f64() > 0) {
      for (const auto& r : reports_) {
        if (r.packet_count == 0) continue;
        const bool earlier =
            r.last_emitted && (!media || (media->last_emitted && *r.last_emitted < *media->last_emitted));
        const bool absent_first = !r.last_emitted && media && media->last_emitted;
        // The more urgent priority wins, then the queue that emitted least recently, with one that
        // never emitted ahead of the rest.
        if (!media || r.priority < media->priority || (r.priority == media->priority && (earlier || absent_first))) {
          media = &r;
        }
      }
      if (media) {
        // A debt below the limit is let through at once, but one at or above it must drain
        // completely. At 10 Mbit/s the limit is 40 ms: 25000 bytes (20 ms) pass, 50000 bytes wait
        // the full 40 ms.
        const Duration limit = std::min(drain_time(63000, current_rate_), Duration(40ms));
        at = *last_timeout_ + (media_drain >= limit ? media_drain : 0ns);
      }
    }
  }
  if (!media) {
    const bool padding = std::any_of(reports_.begin(), reports_.end(), [](const auto& r) { return r.use_for_padding; });
    if (!padding || padding_rate_.as_f64() == 0) return;
    Duration wait = std::max(media_drain, drain_time(padding_debt_, padding_rate_));
    if (wait == 0ns) wait = 1us;
    next_poll_ = *last_timeout_ + wait;
    reason_ = PollReason::Padding;
    return;
  }
  // If the instant is still ahead, only the poll time is kept and a later timeout chooses afresh.
  if (at <= now) next_queue_ = media->id;
  next_poll_ = at;
  reason_ = reason;
}

std::optional<SendQueueId> PacedPacer::poll_queue() {
  if (polled_ || !next_queue_) return std::nullopt;
  std::optional<SendQueueId> queue = std::move(next_queue_);
  // A moved-from optional still holds a value, so without the reset the same queue would look
  // chosen again.
  next_queue_.reset();
  polled_ = true;
  next_poll_ = *last_timeout_ + 1us;
  reason_ = PollReason::Polled;
  return queue;
}

void PacedPacer::register_send(Instant now, uint64_t bytes) {
  last_send_ = now;
  const auto add = [&](int64_t debt, Bitrate rate) {
    const int64_t cap = bytes_over(rate, 500ms);
    // Compared before the cast, so a huge count cannot turn negative. At 1 Mbit/s the cap is 62500
    // bytes; a zero rate keeps the debt at 0.
    if (bytes >= static_cast<uint64_t>(cap)) return cap;
    return std::min(debt + static_cast<int64_t>(bytes), cap);
  };
  media_debt_ = add(media_debt_, current_rate_);
  // Every send counts against both debts, so media also holds back padding.
  padding_debt_ = add(padding_debt_, padding_rate_);
}

void PacedPacer::set_rates(Bitrate estimate, bool overuse, bool padding_possible) {
  const double bps = std::isfinite(estimate.as_f64()) && estimate.as_f64() > 0 ? estimate.as_f64() : 0;
  padding_rate_ = Bitrate(padding_possible && !overuse ? std::min(bps, 50'000.0) : 0.0);
  // An estimate of 1 Mbit/s gives a base of 1.1 Mbit/s and, where padding is allowed, 50 kbit/s of
  // padding.
  base_rate_ = Bitrate(std::max(padding_rate_.as_f64(), 1.1 * bps));
}

std::optional<PaddingRequest> PacedPacer::take_padding_request() {
  std::optional<PaddingRequest> out = std::move(padding_request_);
  padding_request_.reset();
  return out;
}

}  // namespace telvo::media
