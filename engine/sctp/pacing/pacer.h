#pragma once
// The association's rate layer above the classic SCTP windows: a token
// bucket that spaces DATA out at the pacing rate, and a rate controller fed
// by every SACK. The controller measures, over the last round trip, the
// delivery and send rates and the queueing delay (the recent minimum RTT
// above the minimum of the last 10 s). Period by period (a period lasts one
// measured round trip) it doubles the rate until a queue grows under the
// doubling, then grows it along a cubic curve from its last decrease and by
// at least one MTU per round trip (more while its own share of the queue is
// small). Once a few milliseconds of queue stand it stops growing and
// drains below what was delivered; it comes down further for congestion:
// delay above twice that, losses while the queue stands near the most
// queueing seen (a full drop-tail queue, whatever its depth), or a loss
// share that rises above the path's own. Random loss at a steady rate
// brings nothing down. After sends that the path did not deliver a cubic
// cap curve holds the rate. The window is what the path delivers over the
// minimum RTT plus the queue the controller allows, never more than
// rate x (2 x minimum RTT + 100 ms).
//
// Rates are bytes per second (doubles).
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/common/time.h"
#include "engine/sctp/pacing/ack_records.h"

namespace telvo::sctp {

// What the engine hands the carrier after each gathering, to size its
// sending by: the bytes not yet sent and the pacer's view of the path.
struct SctpRateSample {
  uint64_t pending_bytes = 0;
  uint32_t pacing_kbps = 0;
  uint32_t delivery_kbps = 0;
  uint32_t min_rtt_ms = 0;
  uint32_t queue_delay_ms = 0;
  friend bool operator==(const SctpRateSample&, const SctpRateSample&) = default;
};

// The minimum and maximum RTT seen in one second from `start`.
struct RttBucket {
  Instant start;
  Duration min_rtt;
  Duration max_rtt{};
};

// One measurement period, kept to judge what the path delivered.
struct PeriodRecord {
  Duration duration{};
  std::optional<Duration> delay;
  uint64_t sent = 0;
  uint64_t delivered = 0;
  uint64_t lost = 0;       // bytes found lost
  bool decreased = false;  // the estimate came down in the period
};

struct Pacer {
  // A pacer created at the first RTT measurement; `fps_cap` and `silent`
  // are the values of their switches at that moment.
  Pacer(Instant now, uint32_t mtu, bool fps_cap, bool silent);

  // One RTT measurement.
  void on_rtt_sample(Instant now, Duration rtt);
  // The smallest bucket minimum of the last 10 s; zero without a bucket.
  Duration min_rtt() const;
  // The most queueing seen in the last 10 s: the largest bucket maximum
  // above `min_rtt`.
  Duration queue_peak() const;
  // One measurement period: the minimum RTT plus the queueing delay,
  // clamped to [2 ms, 250 ms].
  Duration round_trip() const;
  // `min_rtt` clamped to [50 ms, 250 ms].
  Duration min_rtt_clamped() const;

  // The pacing rate at `now`: the estimate under the cap curve, clamped to
  // [37500, 125000000].
  double rate(Instant now) const;
  // The congestion window: what the path delivers over a minimum RTT plus
  // the queue the controller allows, under what the rate keeps in flight
  // over 2 x minimum RTT + 100 ms, at least 4 MTU.
  uint32_t window_bytes(Instant now, uint32_t mtu) const;

  // Adds the tokens earned since the last refill, up to half a millisecond
  // of sending (at least 4 MTU, at most 16): what leaves at once stays a
  // burst of a few packets, which a receiver's socket buffer holds.
  void refill(Instant now, uint32_t mtu);
  // Charges a send of `bytes`, which may take the tokens below zero.
  void spend(Instant now, uint64_t bytes, uint32_t mtu);
  // When the tokens will be back for a send that waits; none otherwise.
  OptInstant next_deadline() const;

  // Per SACK, after the classic window update: returns the new `cwnd`.
  uint32_t on_sack(Instant now, int64_t bytes_acked, uint32_t mtu);
  // `bytes` of chunks that SACK processing found lost at `now`.
  void on_losses(Instant now, uint64_t bytes);
  // A T3-rtx expiry at `t` (the last refill instant).
  void on_t3_expiry(Instant t);
  // Sums the ack records from the newest back, stopping at `record_floor`,
  // and at records older than `limit` once `least` RTTs have been taken.
  RecentAcks sum_recent_acks(Instant now, Duration limit, uint32_t least) const;

  std::deque<RttBucket> rtt_buckets;
  std::deque<PeriodRecord> period_records;
  AckRecords ack_records;
  Instant period_start;
  std::optional<Duration> period_min_rtt;
  uint64_t period_sent = 0;
  uint64_t period_delivered = 0;
  uint32_t period_rtt_samples = 0;
  uint64_t period_lost = 0;  // bytes of the chunks found lost in the current period
  Duration queue_delay{};
  Instant next_decrease_at;
  Instant record_floor;
  Instant last_refill;
  std::optional<Duration> last_rtt;
  OptInstant congestion_since;
  Duration congestion_delay{};
  double recovery_peak = 0;
  double recovery_k = 0;
  OptInstant recovery_epoch;
  double cap_base = 0;
  double cap_k = 0;
  OptInstant cap_epoch;
  double rate_estimate = 250000.0;
  uint64_t sent_since_ack = 0;
  double delivery_rate = 0;
  double send_rate = 0;
  double tokens;
  uint32_t t3_expiries_since_sack = 0;
  bool fps_cap;
  bool silent;
  bool fast_growth = true;
  bool decreased_in_period = false;
  bool waiting_for_tokens = false;

 private:
  // The last few RTT measurements.
  struct RecentRtts {
    std::array<Duration, 4> values{};
    size_t count = 0;
    void push(Duration rtt) { values[count++ % values.size()] = rtt; }
    bool full() const { return count >= values.size(); }
    Duration min() const { return *std::ranges::min_element(values); }
    Duration last() const { return values[(count + values.size() - 1) % values.size()]; }
  };

  // The cap curve's rate at `now`; only while `cap_epoch` is set.
  double cap_curve(Instant now) const;
  // The refill rate: the pacing rate, under the send-rate cap when on.
  double refill_rate(Instant now) const;
  // Fast growth ends once the queue grows under it.
  void end_fast_growth_on_queue(Instant now, Duration floor_rtt);
  // Whether the last RTTs show a queue that grew within the last period.
  bool queue_grew_under_us(Duration floor_rtt) const;
  void end_period(Instant now, Duration floor_rtt, uint32_t mtu);
  // A period's end with its queueing `delay`, `rise` above the period's
  // before: growth, or a drain once a queue stands.
  void grow_or_drain(Instant now, Duration delay, Duration rise, Duration floor_rtt, uint32_t mtu);
  // Takes the rate below what was delivered, for a queue of `delay`.
  void drain(Instant now, Duration delay, Duration floor_rtt);
  // What the last periods delivered against what was sent in the period
  // before each: a loss share above the path's own lowers the rate, sends
  // the path did not deliver start the cap curve.
  void judge_deliveries(Instant now, Duration floor_rtt, uint32_t mtu);
  // The duration of the period records from index `from` on.
  Duration judged_span(size_t from) const;
  void congestion_episode(Instant now, const RecentAcks& recent, Duration round, Duration floor_rtt);
  // The congestion decrease: below what the path `delivered` (bytes/s) by
  // the queueing to drain.
  void decrease(Instant now, double delivered);
  // Brings the estimate to `factor` x `peak` (never up), starts the growth
  // curve back to `peak` and holds further decreases for `hold`.
  void lower(Instant now, double peak, double factor, Duration hold);

  double first_window_;  // bytes: ten MTUs, the least the first round trip carries
  RecentRtts recent_rtts_;
  // The minimum RTT of the last period that measured one.
  std::optional<Duration> last_period_min_rtt_;
  double own_loss_ = 0;      // the path's own share of sends lost, a slow average
  bool loss_risen_ = false;  // the last window's loss share rose above it
};

}  // namespace telvo::sctp
