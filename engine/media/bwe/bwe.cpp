/*
 * Combines a delay-based rate, a loss-based ceiling and the acknowledged bitrate into one estimate
 * and sets it on the pacer budget. Each report feeds the acknowledged rate, the packet groups and
 * the trendline first, then the rate control, then the loss estimator, because each later stage
 * reads what the earlier ones produced. Timeouts keep the rate control going between reports and
 * record samples of the estimate, while publishing to the budget happens only on a report.
 */
#include "engine/media/bwe/bwe.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace telvo::media {

namespace {
using namespace std::chrono_literals;
constexpr Duration kSampleAge = 3s;
}  // namespace

Bwe::Bwe(Bitrate initial) : rate_(initial) {}

std::optional<Duration> Bwe::rtt() const {
  const auto mean = rtt_.mean();
  if (!mean) return std::nullopt;
  // The mean is in seconds of our own clock, at most hours: it fits.
  return Duration(static_cast<int64_t>(std::clamp(*mean, 0.0, 3600.0) * 1e9));
}

void Bwe::handle_report(std::span<const TwccSendRecord* const> records, Instant now, PacerBudget& budget) {
  if (records.empty()) return;
  const auto arrived = [](const TwccSendRecord* r) { return r->recv_report && r->recv_report->remote_recv_time; };
  for (const TwccSendRecord* r : records) {
    if (arrived(r)) acked_.add(r->size, *r->recv_report->remote_recv_time);
  }

  std::optional<Duration> largest_rtt;
  for (const TwccSendRecord* r : records) {
    if (!arrived(r)) continue;  // the register hands over arrived packets only
    // The slowest packet of the report stands for its round trip, and a send time after the
    // receive time counts as zero.
    largest_rtt =
        std::max(largest_rtt.value_or(0ns), r->recv_report->local_recv_time.saturating_since(r->local_send_time));
    if (!first_send_) first_send_ = r->local_send_time;
    // Send instants in whole milliseconds since the first one seen.
    const int64_t micros = (r->local_send_time - *first_send_).count() / 1000;
    // Adding 500 before the division rounds to the nearest millisecond: 1,499 us becomes 1 ms and
    // 1,500 us becomes 2 ms.
    const Instant send = Instant::from_nanos(0) + Duration(((micros + 500) / 1000) * 1'000'000);
    if (auto delta = groups_.add(r->packet_id.value, send, *r->recv_report->remote_recv_time)) {
      trendline_.update(*delta, now);
    }
  }
  if (largest_rtt) rtt_.update(std::chrono::duration<double>(*largest_rtt).count());

  // rtt() is read after the update above, so it already includes this report.
  rate_.update(trendline_.hypothesis(), acked_.estimate(), rtt(), now);
  last_report_update_ = now;
  const auto [received, lost] = count_loss(records);
  loss_.update(received, lost, rate_.last_estimate(), acked_.estimate(), now);
  publish(budget);
}

// Counts as lost the gaps between the previous newest packet and this report's newest. With 10
// acknowledged before and 12, 13 and 15 now, the range 11 to 15 spans five numbers, three arrived
// and two are lost. The records must not be empty, since the smallest and largest are
// dereferenced; handle_report returns early in that case.
std::pair<uint64_t, uint64_t> Bwe::count_loss(std::span<const TwccSendRecord* const> records) {
  const auto [lo, hi] = std::minmax_element(records.begin(), records.end(),
                                            [](const auto* a, const auto* b) { return a->packet_id < b->packet_id; });
  const uint64_t oldest = (*lo)->packet_id.value;
  const uint64_t newest = (*hi)->packet_id.value;
  // Numbers after the last newest acknowledged (or from this report's
  // oldest) up to this newest, less those this report acknowledged.
  const uint64_t from = highest_acked_ ? *highest_acked_ + 1 : oldest;
  // A report with nothing newer adds received packets but no loss, and the mark stays put so that
  // numbers are not counted twice.
  if (highest_acked_ && newest <= *highest_acked_) return {records.size(), 0};
  uint64_t received = 0;
  for (const TwccSendRecord* r : records) received += r->packet_id.value >= from;
  highest_acked_ = newest;
  const uint64_t span = newest - from + 1;
  // The comparison keeps the unsigned difference from wrapping.
  return {records.size(), span > received ? span - received : 0};
}

std::optional<Bitrate> Bwe::last_estimate() const {
  const std::optional<Bitrate> delay = rate_.last_estimate();
  const double ceiling = loss_.estimate();
  // An infinite ceiling means the loss side sets no limit, so the delay estimate stands alone,
  // even when there is none yet.
  if (loss_.state() == LossBasedState::DelayBased || !std::isfinite(ceiling)) return delay;
  if (!delay) return Bitrate(ceiling);
  return std::min(*delay, Bitrate(ceiling));
}

void Bwe::publish(PacerBudget& budget) {
  const std::optional<Bitrate> estimate = last_estimate();
  // An unchanged estimate is not sent to the budget again.
  if (!estimate || estimate == published_) return;
  budget.set_rate(*estimate);
  published_ = estimate;
}

void Bwe::handle_timeout(Instant now, bool padding_possible, PacerBudget& budget) {
  const std::optional<Duration> round_trip = rtt();
  // Two round trips, capped at 50 ms: 20 ms gives 40 ms, while 30 ms gives 50 ms.
  const Duration recent = round_trip ? std::min<Duration>(2 * *round_trip, 50ms) : Duration(50ms);
  // A report stamped later than now also counts as recent.
  if (last_report_update_ && (now - *last_report_update_ <= recent || *last_report_update_ > now)) {
    rate_.update(trendline_.hypothesis(), acked_.estimate(), round_trip, now);
  } else {
    // With no recent report the update is put off by one round trip, at most 25 ms.
    rate_.defer_update(now + (round_trip ? std::min<Duration>(*round_trip, 25ms) : Duration(25ms)));
  }

  if (padding_possible && (!budget.last_update() || now.saturating_since(*budget.last_update()) >= 500ms)) {
    budget.spend(0, now);
  }
  if (budget.full_since() != budget_full_since_) {
    // The start instant can change while the budget stays full; the loss estimator hears only of a
    // switch between full and not full.
    if (budget.full_since().has_value() != budget_full_since_.has_value()) {
      loss_.set_app_limited(budget.full_since().has_value());
    }
    budget_full_since_ = budget.full_since();
  }
  sample(now);
}

void Bwe::sample(Instant now) {
  const std::optional<Bitrate> estimate = last_estimate();
  if (!estimate) return;
  // Only changes are stored, so a sample's value holds until the next one.
  if (samples_.empty() || samples_.back().estimate != *estimate) {
    samples_.push_back(EstimateSample{now, *estimate});
    samples_pending_ = true;
  }
  // The newest sample stays however old it is, because it still describes the current estimate.
  // Dropping an old one marks the samples as pending too, just as adding one does.
  while (samples_.size() > 1 && now - samples_.front().at > kSampleAge) {
    samples_.pop_front();
    samples_pending_ = true;
  }
}

}  // namespace telvo::media
