#pragma once
// The association's rate layer above the classic SCTP windows: a token
// bucket that spaces DATA out at the pacing rate, and a rate controller fed
// by every SACK. The controller tracks the minimum RTT of the last 10 s, the
// delivery and send rates of recent acknowledgements and the queueing delay
// (recent minimum RTT above that floor); it lowers its estimate when the
// delay grows, raises it period by period while there is none, and caps it
// with a cubic curve after sends that the path did not deliver. The window
// follows the rate: rate x (2 x minimum RTT + 100 ms).
//
// Rates are bytes per second (doubles); the order of the floating-point
// operations is part of the behaviour, so keep it when editing.
#include <cstdint>
#include <deque>
#include <optional>

#include "engine/common/time.h"
#include "engine/sctp/ack_records.h"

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

// The minimum RTT seen in one second from `start`.
struct RttBucket {
  Instant start;
  Duration min_rtt;
};

// One measurement period, kept for the cap curve.
struct PeriodRecord {
  Duration duration{};
  std::optional<Duration> delay;
  uint64_t sent = 0;
  uint64_t delivered = 0;
  bool lossy = false;
};

struct Pacer {
  // A pacer created at the first RTT measurement; `fps_cap` and `silent`
  // are the values of their switches at that moment.
  Pacer(Instant now, uint32_t mtu, bool fps_cap, bool silent);

  // One RTT measurement.
  void on_rtt_sample(Instant now, Duration rtt);
  // The smallest bucket minimum of the last 10 s; zero without a bucket.
  Duration min_rtt() const;
  // `min_rtt` clamped to [50 ms, 250 ms].
  Duration min_rtt_clamped() const;

  // The pacing rate at `now`: the estimate under the cap curve, clamped to
  // [37500, 125000000].
  double rate(Instant now) const;
  // The congestion window the rate allows, at least 4 MTU.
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
  uint32_t period_losses = 0;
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
  // The refill rate: the pacing rate, under the send-rate cap when on.
  double refill_rate(Instant now) const;
  void end_period(Instant now, Duration floor_rtt);
  void congestion_episode(Instant now, const RecentAcks& recent, Duration clamped, Duration floor_rtt);
};

}  // namespace telvo::sctp
