#include "engine/sctp/pacer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace telvo::sctp {
namespace {

using std::chrono::milliseconds;

constexpr double kMinRate = 37500;
constexpr double kMaxRate = 125000000;
constexpr double kCubic = 125000;  // bytes/s per s^3 of the cubic curves

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

Duration of_seconds(double s) { return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s)); }

// What the tokens save up: half a millisecond of sending, at least 4 and at
// most 16 MTU. With 4 ms, a sender woken every millisecond left in bursts of
// up to 57 datagrams (200 kB within 1 ms), more than a browser's receive
// buffer holds; the cap keeps what leaves at once to a few datagrams at any
// rate, and the engine is woken shortly after the tokens for the next send
// are back, so that such bursts still add up to the rate.
constexpr double kBurstSeconds = 0.0005;
constexpr double kBurstMtus = 16;
constexpr Duration kWakeAfterTokens = std::chrono::microseconds(50);

// The queueing delay the controller reads as congestion scales with the
// path: up to 15 ms of it lets the estimate grow and above 30 ms it comes
// down on a path whose own round trip is 15 ms or more, but on a faster
// path such limits let a standing queue of 15 to 30 ms build without a
// reaction, many times the path's round trip, and everything sent on the
// association (input beside a transfer too) waited in it. There the limits
// follow the minimum RTT, down to 2 and 4 ms, which a loaded host's
// scheduling still stays under.
constexpr Duration kGrowthDelayFloor = milliseconds(2);
constexpr Duration kGrowthDelayCeiling = milliseconds(15);

// Queueing below this lets the estimate grow at a period's end.
Duration growth_delay_limit(Duration floor_rtt) {
  return std::clamp(floor_rtt, kGrowthDelayFloor, kGrowthDelayCeiling);
}

// Queueing above this is congestion.
Duration congestion_delay_limit(Duration floor_rtt) { return 2 * growth_delay_limit(floor_rtt); }

double clamp_rate(double r) { return std::clamp(r, kMinRate, kMaxRate); }

double cube(double x) { return x * x * x; }

// Seconds from `epoch` to `now`, 0 when `now` is earlier.
double since(Instant now, Instant epoch) { return std::max(seconds(now - epoch), 0.0); }

Duration non_negative(Duration d) { return std::max(d, Duration::zero()); }

}  // namespace

Pacer::Pacer(Instant now, uint32_t mtu, bool fps_cap_, bool silent_)
    : period_start(now),
      next_decrease_at(now),
      record_floor(now),
      last_refill(now),
      tokens(4.0 * mtu + 1000.0),
      fps_cap(fps_cap_),
      silent(silent_) {}

void Pacer::on_rtt_sample(Instant now, Duration rtt) {
  if (!rtt_buckets.empty() && now - rtt_buckets.back().start < std::chrono::seconds(1)) {
    rtt_buckets.back().min_rtt = std::min(rtt_buckets.back().min_rtt, rtt);
  } else {
    rtt_buckets.push_back({now, rtt});
  }
  while (!rtt_buckets.empty() && now - rtt_buckets.front().start > std::chrono::seconds(10)) rtt_buckets.pop_front();
  period_min_rtt = period_min_rtt ? std::min(*period_min_rtt, rtt) : rtt;
  ++period_rtt_samples;
  last_rtt = rtt;
}

Duration Pacer::min_rtt() const {
  if (rtt_buckets.empty()) return Duration::zero();
  return std::ranges::min(rtt_buckets, {}, &RttBucket::min_rtt).min_rtt;
}

Duration Pacer::min_rtt_clamped() const {
  return std::clamp<Duration>(min_rtt(), milliseconds(50), milliseconds(250));
}

double Pacer::rate(Instant now) const {
  double r = rate_estimate;
  if (cap_epoch) r = std::min(r, cap_base + kCubic * cube(since(now, *cap_epoch) - cap_k));
  return clamp_rate(r);
}

uint32_t Pacer::window_bytes(Instant now, uint32_t mtu) const {
  const double w = std::clamp(seconds(2 * min_rtt() + milliseconds(100)) * rate(now), 0.0, 4294967295.0);
  return std::max(static_cast<uint32_t>(w), 4 * mtu);
}

double Pacer::refill_rate(Instant now) const {
  const double r = rate(now);
  return fps_cap ? std::min(r, std::max(2 * send_rate, 1000000.0)) : r;
}

void Pacer::refill(Instant now, uint32_t mtu) {
  const double r = refill_rate(now);
  const double elapsed = since(now, last_refill);
  tokens = std::min(tokens + r * elapsed, std::max(std::min(r * kBurstSeconds, kBurstMtus * mtu), 4.0 * mtu));
  last_refill = std::max(last_refill, now);
}

void Pacer::spend(Instant now, uint64_t bytes, uint32_t mtu) {
  refill(now, mtu);
  tokens -= static_cast<double>(bytes);
  period_sent += bytes;
  sent_since_ack += bytes;
  waiting_for_tokens = false;
}

OptInstant Pacer::next_deadline() const {
  if (!waiting_for_tokens) return std::nullopt;
  return last_refill + of_seconds(std::max(-tokens, 0.0) / refill_rate(last_refill)) + kWakeAfterTokens;
}

RecentAcks Pacer::sum_recent_acks(Instant now, Duration limit, uint32_t least) const {
  return ack_records.sum(now, {limit, least, record_floor});
}

uint32_t Pacer::on_sack(Instant now, int64_t bytes_acked, uint32_t mtu) {
  const Duration clamped = min_rtt_clamped();
  const Duration floor_rtt = min_rtt();
  const uint64_t b = static_cast<uint64_t>(std::max<int64_t>(bytes_acked, 0));
  t3_expiries_since_sack = 0;
  period_delivered += b;
  const uint64_t s = std::exchange(sent_since_ack, 0);
  ack_records.push_back({now, std::exchange(last_rtt, std::nullopt), b, s});
  while (now - ack_records.front().at > 4 * clamped) ack_records.pop_front();

  send_rate = static_cast<double>(ack_records.sent_total()) / seconds(std::max(now - ack_records.front().at, clamped));

  const RecentAcks recent = ack_records.recent(now, {clamped, 8, record_floor});
  const Duration span = non_negative(now - recent.oldest);
  if (span >= clamped / 2) {
    delivery_rate = static_cast<double>(recent.delivered) / seconds(span);
    if (recent.rtt_count >= 8) {
      queue_delay = non_negative(recent.min_rtt - floor_rtt);
      const bool undelivered = 0.9 * static_cast<double>(recent.sent) > static_cast<double>(recent.delivered);
      const Duration congested = congestion_delay_limit(floor_rtt);
      if (!fps_cap) {
        if (queue_delay > congested && undelivered && now >= next_decrease_at) {
          const double f = std::max(1 - static_cast<double>(queue_delay.count()) / static_cast<double>((2 * clamped).count()), 0.5);
          rate_estimate = clamp_rate(f * std::min(delivery_rate, rate_estimate));
          next_decrease_at = now + floor_rtt + clamped;
          fast_growth = false;
          decreased_in_period = true;
        }
      } else if (queue_delay <= congested) {
        congestion_since.reset();
      } else {
        congestion_episode(now, recent, clamped, floor_rtt);
      }
    }
  }

  const Duration period = now - period_start;
  if (period >= (period_rtt_samples >= 8 ? clamped : 4 * clamped)) end_period(now, floor_rtt);
  return window_bytes(now, mtu);
}

void Pacer::congestion_episode(Instant now, const RecentAcks& recent, Duration clamped, Duration floor_rtt) {
  if (!congestion_since) {
    congestion_since = now;
    congestion_delay = queue_delay;
  }
  const Duration e = now - *congestion_since;
  if (e < clamped || now < next_decrease_at) return;
  const RecentAcks w2 = sum_recent_acks(now, e + clamped, 0);
  const bool undelivered = 0.9 * static_cast<double>(w2.sent) > static_cast<double>(w2.delivered);
  if (!undelivered && queue_delay < congestion_delay + growth_delay_limit(floor_rtt) && e < 3 * clamped) return;
  const double r = clamp_rate(static_cast<double>(w2.delivered) / std::max(seconds(now - w2.oldest), 0.001));
  if (undelivered) {
    recovery_epoch.reset();
  } else if (rate_estimate > r) {
    recovery_peak = rate_estimate;
    recovery_k = std::cbrt(std::max(rate_estimate - r, 0.0) / kCubic);
    recovery_epoch = now;
  }
  rate_estimate = std::min(r, rate_estimate);
  congestion_since.reset();
  record_floor = now + recent.min_rtt;
  next_decrease_at = record_floor + clamped;
  fast_growth = false;
  decreased_in_period = true;
}

void Pacer::end_period(Instant now, Duration floor_rtt) {
  const auto period_rtt = std::exchange(period_min_rtt, std::nullopt);
  const uint64_t sent = std::exchange(period_sent, 0);
  const uint64_t delivered = std::exchange(period_delivered, 0);
  const uint32_t losses = std::exchange(period_losses, 0);
  period_rtt_samples = 0;
  const Duration duration = now - period_start;
  period_start = now;
  const bool decreased = std::exchange(decreased_in_period, false);

  std::optional<Duration> delay;
  if (period_rtt) {
    delay = non_negative(*period_rtt - floor_rtt);
    if (decreased) {
      // A decrease in the period: nothing grows.
    } else if (*delay >= growth_delay_limit(floor_rtt)) {
      fast_growth = false;
    } else {
      double candidate;
      if (recovery_epoch && recovery_peak > rate_estimate) {
        candidate = std::min(recovery_peak + kCubic * cube(since(now, *recovery_epoch) - recovery_k), recovery_peak);
      } else {
        recovery_epoch.reset();
        candidate = rate_estimate * (fast_growth ? 2.0 : 1.08);
      }
      rate_estimate = clamp_rate(std::min(std::max(2 * delivery_rate, rate_estimate), std::max(rate_estimate, candidate)));
    }
  }

  period_records.push_back({duration, delay, sent, delivered, losses > 0});
  while (period_records.size() > 3) period_records.pop_front();

  if (period_records.size() == 3) {
    uint64_t sent_sum = 0, delivered_sum = 0;
    Duration span{};
    bool lossy = false;
    for (const auto& r : period_records) {
      sent_sum += r.sent;
      delivered_sum += r.delivered;
      span += r.duration;
      lossy = lossy || r.lossy;
    }
    const auto& oldest = period_records.front().delay;
    const bool calm = oldest ? *oldest < milliseconds(25) : !fps_cap;
    if (!lossy && sent_sum >= 19200 && calm &&
        static_cast<double>(delivered_sum) < 0.85 * static_cast<double>(sent_sum)) {
      const double t = std::max(seconds(span), 0.001);
      const double s = static_cast<double>(sent_sum) / t;
      const double d = static_cast<double>(delivered_sum) / t;
      cap_base = s;
      cap_k = std::cbrt(std::max(s - std::max(0.8 * d, kMinRate), 0.0) / kCubic);
      cap_epoch = now;
      fast_growth = false;
      period_records.clear();
    }
  }
  if (cap_epoch && cap_base + kCubic * cube(since(now, *cap_epoch) - cap_k) > 2 * cap_base) cap_epoch.reset();
}

void Pacer::on_t3_expiry(Instant t) {
  const Duration clamped = min_rtt_clamped();
  const Duration floor_rtt = min_rtt();
  ++period_losses;
  ++t3_expiries_since_sack;
  if (fps_cap) {
    const bool silent_twice = t3_expiries_since_sack >= 2 && silent;
    const bool congested = congestion_since && t - *congestion_since >= clamped && t >= next_decrease_at;
    if (!silent_twice && !congested) return;
    rate_estimate = std::max(0.5 * rate(t), kMinRate);
    recovery_epoch.reset();
    cap_epoch.reset();
    fast_growth = true;
    decreased_in_period = false;
    congestion_since.reset();
    record_floor = t + floor_rtt + queue_delay;
    next_decrease_at = record_floor + clamped;
    return;
  }
  if (queue_delay > congestion_delay_limit(floor_rtt)) {
    rate_estimate = std::max(0.5 * rate(t), kMinRate);
    cap_epoch.reset();
    fast_growth = true;
  }
  decreased_in_period = false;
  next_decrease_at = t + floor_rtt + clamped;
}

}  // namespace telvo::sctp
