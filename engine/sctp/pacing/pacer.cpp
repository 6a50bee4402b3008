#include "engine/sctp/pacing/pacer.h"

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

// The queueing the controller allows scales with the path: a quarter of
// the minimum RTT, at least 2 ms (which a loaded host's scheduling still
// stays under) and at most 5 ms. Growth stops there and the rate drains
// below what was delivered; above twice that the queue is congestion. A
// standing queue of 15 to 30 ms, as before, held everything sent on the
// association (input beside a transfer too), and more than a shallow
// bottleneck queue holds: 64 KiB at 50 Mbit/s is 10.5 ms.
constexpr Duration kGrowthDelayFloor = milliseconds(2);
constexpr Duration kGrowthDelayCeiling = milliseconds(5);

// Queueing below this lets the estimate grow at a period's end.
Duration growth_delay_limit(Duration floor_rtt) {
  return std::clamp(floor_rtt / 4, kGrowthDelayFloor, kGrowthDelayCeiling);
}

// Queueing above this is congestion.
Duration congestion_delay_limit(Duration floor_rtt) { return 2 * growth_delay_limit(floor_rtt); }

// A measurement period lasts one round trip within these bounds: with a
// floor of 50 ms the estimate grew a hundred times slower than the path
// answered on a fast path.
constexpr Duration kRoundFloor = milliseconds(2);
constexpr Duration kRoundCeiling = milliseconds(250);

// Beyond the cubic curve the estimate grows by this many MTUs per round
// trip, as a classic window does in congestion avoidance, or, while its own
// share of the queue (delivery rate x queueing) is below `kShareMtus`, by
// half what it lacks of that: a flow that has little queued, as one that
// joined late, gains on one that has much.
constexpr double kProbeMtus = 1;
constexpr double kShareMtus = 4;

// The packets a classic window starts with (RFC 6928).
constexpr double kFirstWindowMtus = 10;

// A loss share of the sends this much above the path's own, and above twice
// it, is congestion; the path's own is an average over about this many
// periods of the shares that were not.
constexpr double kLossRise = 0.03;
constexpr double kOwnLossPeriods = 16;
// Fewer MTUs than this sent over the periods judged tell too little.
constexpr uint64_t kJudgedMtus = 64;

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
      silent(silent_),
      first_window_(kFirstWindowMtus * mtu) {}

void Pacer::on_rtt_sample(Instant now, Duration rtt) {
  // The first measurement sets the starting rate to at least an initial
  // window of ten packets per round trip, as a classic window starts: from
  // 250 kB/s a fast path spent most of a 10 MiB transfer climbing.
  if (rtt_buckets.empty() && rtt > Duration::zero())
    rate_estimate = clamp_rate(std::max(rate_estimate, first_window_ / seconds(rtt)));
  if (!rtt_buckets.empty() && now - rtt_buckets.back().start < std::chrono::seconds(1)) {
    rtt_buckets.back().min_rtt = std::min(rtt_buckets.back().min_rtt, rtt);
    rtt_buckets.back().max_rtt = std::max(rtt_buckets.back().max_rtt, rtt);
  } else {
    rtt_buckets.push_back({now, rtt, rtt});
  }
  while (!rtt_buckets.empty() && now - rtt_buckets.front().start > std::chrono::seconds(10)) rtt_buckets.pop_front();
  recent_rtts_.push(rtt);
  period_min_rtt = period_min_rtt ? std::min(*period_min_rtt, rtt) : rtt;
  ++period_rtt_samples;
  last_rtt = rtt;
}

Duration Pacer::min_rtt() const {
  if (rtt_buckets.empty()) return Duration::zero();
  return std::ranges::min(rtt_buckets, {}, &RttBucket::min_rtt).min_rtt;
}

Duration Pacer::queue_peak() const {
  if (rtt_buckets.empty()) return Duration::zero();
  return non_negative(std::ranges::max(rtt_buckets, {}, &RttBucket::max_rtt).max_rtt - min_rtt());
}

Duration Pacer::min_rtt_clamped() const {
  return std::clamp<Duration>(min_rtt(), milliseconds(50), milliseconds(250));
}

Duration Pacer::round_trip() const { return std::clamp(min_rtt() + queue_delay, kRoundFloor, kRoundCeiling); }

double Pacer::cap_curve(Instant now) const { return cap_base + kCubic * cube(since(now, *cap_epoch) - cap_k); }

double Pacer::rate(Instant now) const {
  double r = rate_estimate;
  if (cap_epoch) r = std::min(r, cap_curve(now));
  return clamp_rate(r);
}

uint32_t Pacer::window_bytes(Instant now, uint32_t mtu) const {
  const Duration floor_rtt = min_rtt();
  // While the rate doubles, a round trip's worth more may be in flight.
  const Duration allowed =
      fast_growth ? std::max(floor_rtt, congestion_delay_limit(floor_rtt)) : congestion_delay_limit(floor_rtt);
  const double by_rate = seconds(2 * floor_rtt + milliseconds(100)) * rate(now);
  const double delivered = delivery_rate > 0 ? delivery_rate : rate(now);
  const double w = std::clamp(std::min(by_rate, seconds(floor_rtt + allowed) * delivered), 0.0, 4294967295.0);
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
  const Duration round = round_trip();
  const uint64_t b = static_cast<uint64_t>(std::max<int64_t>(bytes_acked, 0));
  t3_expiries_since_sack = 0;
  period_delivered += b;
  const uint64_t s = std::exchange(sent_since_ack, 0);
  ack_records.push_back({now, std::exchange(last_rtt, std::nullopt), b, s});
  while (now - ack_records.front().at > 4 * clamped) ack_records.pop_front();

  const RecentAcks recent = ack_records.recent(now, {round, 8, record_floor});
  const Duration span = non_negative(now - recent.oldest);
  // Over the last round trip: over a fixed 200 ms, the send-rate cap on
  // the refill let the rate double only every 100 ms or so on a fast path.
  send_rate = static_cast<double>(recent.sent) / seconds(std::max(span, round));
  if (span >= round / 2) {
    delivery_rate = static_cast<double>(recent.delivered) / seconds(span);
    if (recent.rtt_count >= 8) {
      queue_delay = non_negative(recent.min_rtt - floor_rtt);
      const bool undelivered = 0.9 * static_cast<double>(recent.sent) > static_cast<double>(recent.delivered);
      const Duration congested = congestion_delay_limit(floor_rtt);
      if (!fps_cap) {
        if (queue_delay > congested && undelivered && now >= next_decrease_at) decrease(now, delivery_rate);
      } else if (queue_delay <= congested) {
        congestion_since.reset();
      } else {
        congestion_episode(now, recent, round, floor_rtt);
      }
    }
  }
  end_fast_growth_on_queue(now, floor_rtt);
  // A queue of the growth limit over the last round trip drains, once for
  // the queue (the delay answers two round trips later).
  if (!fast_growth && recent.rtt_count >= 8 && queue_delay >= growth_delay_limit(floor_rtt) && now >= next_decrease_at)
    drain(now, queue_delay, floor_rtt);

  const Duration period = now - period_start;
  if (period >= (period_rtt_samples >= 8 ? round : 4 * round)) end_period(now, floor_rtt, mtu);
  return window_bytes(now, mtu);
}

void Pacer::end_fast_growth_on_queue(Instant now, Duration floor_rtt) {
  // Four RTTs in a row above half the growth limit, and above the period
  // before by the growth limit, so that a queue another flow keeps does not
  // count. Waiting for the period's end let a doubled rate overflow a
  // shallow queue for a whole round trip.
  if (!fast_growth || !queue_grew_under_us(floor_rtt)) return;
  lower(now, delivery_rate, 1, Duration::zero());
}

bool Pacer::queue_grew_under_us(Duration floor_rtt) const {
  if (!recent_rtts_.full() || delivery_rate <= 0) return false;
  const Duration rise = growth_delay_limit(floor_rtt) / 2;
  const Duration rtt = recent_rtts_.min();
  return rtt - floor_rtt >= rise && (!last_period_min_rtt_ || rtt - *last_period_min_rtt_ >= 2 * rise);
}

void Pacer::on_losses(Instant now, uint64_t bytes) {
  if (bytes == 0) return;
  period_lost += bytes;
  // A drop-tail queue drops only when it is full: losses while the queue
  // stands near the most queueing seen are congestion, whatever the
  // queue's depth. Losses below that, or with less than half the growth
  // limit queued (which a host's scheduling may fake), are the path's own.
  if (!recent_rtts_.full() || now < next_decrease_at || delivery_rate <= 0) return;
  const Duration floor_rtt = min_rtt();
  const Duration queued = non_negative(recent_rtts_.last() - floor_rtt);
  if (queued < growth_delay_limit(floor_rtt) / 2 || queued < queue_peak() * 3 / 4) return;
  // While the rate doubles, the queue must have grown under it, or its
  // losses be many: another flow's full queue, which a late flow meets
  // often, does not end its fast growth at a small share.
  if (fast_growth && !queue_grew_under_us(floor_rtt) && period_lost * 20 < period_sent) return;
  decrease(now, delivery_rate);
  congestion_since.reset();
}

void Pacer::decrease(Instant now, double delivered) {
  const double f = std::max(1 - seconds(queue_delay) / seconds(2 * min_rtt_clamped()), 0.5);
  lower(now, delivered, f, min_rtt() + round_trip());
}

void Pacer::lower(Instant now, double peak, double factor, Duration hold) {
  // A peak below the last one means a share shrinking (another flow came):
  // the curve aims lower still, so the share is given up sooner.
  if (recovery_epoch && peak < recovery_peak) peak = peak * (1 + factor) / 2;
  rate_estimate = clamp_rate(std::min(rate_estimate, factor * peak));
  // Back to the peak along the cubic curve, and beyond it: the larger the
  // drop, the longer the climb, so that of two flows the one that gave up
  // less regains first.
  recovery_peak = peak;
  recovery_k = std::cbrt(std::max(peak - rate_estimate, 0.0) / kCubic);
  recovery_epoch = now;
  next_decrease_at = now + hold;
  fast_growth = false;
  decreased_in_period = true;
}

void Pacer::congestion_episode(Instant now, const RecentAcks& recent, Duration round, Duration floor_rtt) {
  if (!congestion_since) {
    congestion_since = now;
    congestion_delay = queue_delay;
  }
  const Duration e = now - *congestion_since;
  if (e < round || now < next_decrease_at) return;
  const RecentAcks w2 = sum_recent_acks(now, e + round, 0);
  const bool undelivered = 0.9 * static_cast<double>(w2.sent) > static_cast<double>(w2.delivered);
  if (!undelivered && queue_delay < congestion_delay + growth_delay_limit(floor_rtt) && e < 3 * round) return;
  decrease(now, clamp_rate(static_cast<double>(w2.delivered) / std::max(seconds(now - w2.oldest), 0.001)));
  congestion_since.reset();
  record_floor = now + recent.min_rtt;
  next_decrease_at = record_floor + round;
}

void Pacer::end_period(Instant now, Duration floor_rtt, uint32_t mtu) {
  const auto period_rtt = std::exchange(period_min_rtt, std::nullopt);
  const uint64_t sent = std::exchange(period_sent, 0);
  const uint64_t delivered = std::exchange(period_delivered, 0);
  const uint64_t lost = std::exchange(period_lost, 0);
  period_rtt_samples = 0;
  const Duration duration = now - period_start;
  period_start = now;

  // When the period had no RTT, its delay is absent and nothing grows.
  std::optional<Duration> delay;
  if (period_rtt) {
    delay = non_negative(*period_rtt - floor_rtt);
    const Duration rise = non_negative(*period_rtt - last_period_min_rtt_.value_or(*period_rtt));
    last_period_min_rtt_ = period_rtt;
    // A decrease in the period: nothing grows.
    if (!decreased_in_period) grow_or_drain(now, *delay, rise, floor_rtt, mtu);
  }
  period_records.push_back({duration, delay, sent, delivered, lost, std::exchange(decreased_in_period, false)});
  // The periods judged together span at least the clamped minimum RTT (at
  // least three of them): a receiver that acknowledges in bursts, as a
  // browser does, made three periods of a fast path's 2 ms read as sends it
  // did not deliver.
  const Duration judged = min_rtt_clamped();
  while (period_records.size() > 4 && judged_span(2) >= judged) period_records.pop_front();
  judge_deliveries(now, floor_rtt, mtu);
  if (cap_epoch && cap_curve(now) > 2 * cap_base) cap_epoch.reset();
}

void Pacer::grow_or_drain(Instant now, Duration delay, Duration rise, Duration floor_rtt, uint32_t mtu) {
  const Duration limit = growth_delay_limit(floor_rtt);
  if (delay >= limit && fast_growth && rise < limit) {
    // A queue that did not grow under the doubling is another flow's: wait
    // for it to drain instead of ending fast growth.
    return;
  }
  if (delay >= limit) {
    // A queue stands: no growth, and a drain unless one is under way.
    fast_growth = false;
    if (now >= next_decrease_at) drain(now, delay, floor_rtt);
    return;
  }
  double candidate = rate_estimate * 2.0;
  if (!fast_growth) {
    const double own_queue = delivery_rate * seconds(delay);
    const double step = std::max(kProbeMtus * mtu, 0.5 * (kShareMtus * mtu - own_queue));
    candidate = rate_estimate + step / seconds(round_trip());
    if (recovery_epoch) {
      const double t = since(now, *recovery_epoch) - recovery_k;
      candidate = std::max(candidate, recovery_peak + kCubic * cube(t));
    }
  }
  // Growth never lowers the estimate and never takes it above twice the
  // delivery rate unless it already is.
  rate_estimate = clamp_rate(std::min(std::max(2 * delivery_rate, rate_estimate), std::max(rate_estimate, candidate)));
}

void Pacer::drain(Instant now, Duration delay, Duration floor_rtt) {
  // Below what was delivered by the queueing above half the growth limit
  // per two round trips: the queue shrinks without emptying the link, and
  // the flows through it, drained alike, converge as the smaller gain on
  // the larger. Held for two round trips, after which the delay shows it.
  const Duration limit = growth_delay_limit(floor_rtt);
  const double f = seconds(delay - limit / 2) / seconds(2 * round_trip());
  lower(now, delivery_rate, std::max(1 - f, 0.5), floor_rtt + 2 * round_trip());
}

Duration Pacer::judged_span(size_t from) const {
  Duration span{};
  for (size_t i = from; i < period_records.size(); ++i) span += period_records[i].duration;
  return span;
}

void Pacer::judge_deliveries(Instant now, Duration floor_rtt, uint32_t mtu) {
  if (period_records.size() < 4 || judged_span(1) < min_rtt_clamped()) return;
  // A decrease already answered what the path did not deliver.
  if (std::ranges::any_of(period_records, &PeriodRecord::decreased)) return;
  // What a period delivers was mostly sent in the period before it: the
  // last periods' deliveries are held against the sends of the period
  // before each, so a rate that doubles per period does not read as sending
  // the path did not deliver.
  uint64_t sent = 0, delivered = 0, lost = 0;
  Duration sent_span{}, delivered_span{};
  for (size_t i = 0; i + 1 < period_records.size(); ++i) {
    sent += period_records[i].sent;
    sent_span += period_records[i].duration;
    delivered += period_records[i + 1].delivered;
    delivered_span += period_records[i + 1].duration;
    lost += period_records[i + 1].lost;
  }
  const double s = static_cast<double>(sent) / std::max(seconds(sent_span), 0.001);
  const double d = static_cast<double>(delivered) / std::max(seconds(delivered_span), 0.001);

  // Losses that rise with the rate are congestion, however shallow the
  // queue: a loss share well above the path's own (a slow average, which a
  // steady rate leaves where it is), twice in a row as losses come in
  // bursts, takes the rate below what was delivered by the excess. While
  // the rate doubles the average is still learning; a full queue ends fast
  // growth by its delay or its losses instead.
  if (sent >= kJudgedMtus * mtu) {
    const double loss = static_cast<double>(lost) / static_cast<double>(sent);
    const bool risen = !fast_growth && loss > own_loss_ + std::max(kLossRise, own_loss_);
    if (!risen) own_loss_ += (loss - own_loss_) / kOwnLossPeriods;
    if (std::exchange(loss_risen_, risen) && risen) {
      lower(now, d, 1 - (loss - own_loss_), floor_rtt + round_trip());
      period_records.clear();
      return;
    }
  }

  // Sends the path did not deliver, with little queueing in the oldest
  // period judged, start the cap curve.
  const auto& oldest = period_records[1].delay;
  const bool calm = oldest ? *oldest < milliseconds(25) : !fps_cap;
  if (sent < 19200 || !calm || d >= 0.85 * s) return;
  cap_base = s;
  cap_k = std::cbrt(std::max(s - std::max(0.8 * d, kMinRate), 0.0) / kCubic);
  cap_epoch = now;
  fast_growth = false;
  period_records.clear();
}

void Pacer::on_t3_expiry(Instant t) {
  const Duration floor_rtt = min_rtt();
  const Duration round = round_trip();
  ++t3_expiries_since_sack;
  if (fps_cap) {
    const bool silent_twice = t3_expiries_since_sack >= 2 && silent;
    const bool congested = congestion_since && t - *congestion_since >= round && t >= next_decrease_at;
    if (!silent_twice && !congested) return;
    rate_estimate = std::max(0.5 * rate(t), kMinRate);
    recovery_epoch.reset();
    cap_epoch.reset();
    fast_growth = true;
    decreased_in_period = false;
    congestion_since.reset();
    record_floor = t + floor_rtt + queue_delay;
    next_decrease_at = record_floor + round;
    return;
  }
  if (queue_delay > congestion_delay_limit(floor_rtt)) {
    rate_estimate = std::max(0.5 * rate(t), kMinRate);
    cap_epoch.reset();
    fast_growth = true;
  }
  decreased_in_period = false;
  next_decrease_at = t + floor_rtt + round;
}

}  // namespace telvo::sctp
