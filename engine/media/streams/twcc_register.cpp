/*
 * Matches transport-wide feedback to the packets sent and builds feedback for the packets
 * received. On the sending side, register_send appends records, apply_report walks a report and
 * stamps the records it finds with arrival times, and records_of_report selects records by the
 * counter apply_report returned. On the receiving side, update_seq keeps arrivals sorted by
 * sequence number; build_report has collect_interims turn the unreported ones into statuses and
 * deltas, packs these into chunks within a byte budget, and moves first_unreported_ past what it
 * reported.
 */
#include "engine/media/streams/twcc_register.h"

#include <algorithm>
#include <limits>

#include "engine/common/fatal.h"
#include "engine/common/seq.h"

namespace telvo::media {

namespace {

int64_t saturating_add(int64_t a, int64_t b) {
  int64_t out;
  // Overflow needs a and b of the same sign, so the sign of b tells which limit was passed.
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

constexpr int64_t kMaxBehindBaseNanos = 8'192'000'000;
// In steps of 250 microseconds these bounds are -32768 and 32767, the ends of int16_t, and 255,
// the largest delta that fits one byte.
constexpr int64_t kMinDeltaMicros = -8'192'000;
constexpr int64_t kMaxDeltaMicros = 8'191'750;
constexpr int64_t kMaxSmallDeltaMicros = 63'750;
// A span of 65534 means at most 65535 statuses, the largest number the 16-bit status_count can
// hold.
constexpr uint64_t kMaxReportSpan = 65534;
constexpr int64_t kMtuReserve = 120;

int64_t delta_cost(PacketStatus s) {
  return s == PacketStatus::ReceivedSmallDelta ? 1 : s == PacketStatus::ReceivedLargeOrNegativeDelta ? 2 : 0;
}

}  // namespace

// Callers must register in ascending sequence order: nothing sorts here, and the binary search in
// find depends on it.
void TwccSendRegister::register_send(TwccSeq seq, Instant send_time, uint16_t size) {
  if (records_.size() == kCapacity) records_.pop_front();
  records_.push_back(TwccSendRecord{seq, send_time, size, std::nullopt});
  last_ = seq;
}

TwccSendRecord* TwccSendRegister::find(TwccSeq seq) {
  auto it = std::lower_bound(records_.begin(), records_.end(), seq,
                             [](const TwccSendRecord& r, TwccSeq s) { return r.packet_id < s; });
  return it != records_.end() && it->packet_id == seq ? &*it : nullptr;
}

uint64_t TwccSendRegister::apply_report(const Twcc& report, Instant now) {
  if (!time_zero_) time_zero_ = now;
  const uint64_t counter = ++report_counter_;
  // Past this check last_ has a value, since register_send sets it with each record.
  if (records_.empty()) return counter;
  // A base the register cannot place names no packet we sent.
  const auto extended_base = extend_u16_seq(last_->value, report.base_seq);
  if (!extended_base) return counter;
  const uint64_t base = extended_base->value;
  // Relative to time zero: at most 2^24 x 64 ms plus 65535 deltas of
  // 8.19 s, far inside 64 bits, and saturating all the same.
  int64_t arrival = int64_t{report.reference_time} * kTwccReferenceNanos;
  report.for_each_status([&](size_t offset, PacketStatus, const TwccDelta* delta) {
    if (!delta) return;
    // The delta is added before the lookup because it counts from the previous received packet:
    // skipping it for a record already dropped would shift all later arrivals.
    arrival = saturating_add(arrival, int64_t{delta->value} * kTwccDeltaNanos);
    TwccSendRecord* record = find(TwccSeq{base + offset});
    if (!record) return;
    if (!record->recv_report) {
      record->recv_report = TwccRecvReport{now, *time_zero_ + Duration(arrival), counter};
    } else if (!record->recv_report->remote_recv_time) {
      record->recv_report->remote_recv_time = *time_zero_ + Duration(arrival);
      record->recv_report->apply_report_counter = counter;
    }
    // A repeated report of the same packet moves this instant but not its arrival or counter, so
    // records_of_report lists the packet under one report.
    record->recv_report->local_recv_time = now;
  });
  return counter;
}

std::vector<const TwccSendRecord*> TwccSendRegister::records_of_report(uint64_t counter) const {
  std::vector<const TwccSendRecord*> out;
  for (const auto& r : records_) {
    if (r.recv_report && r.recv_report->remote_recv_time && r.recv_report->apply_report_counter == counter) {
      out.push_back(&r);
    }
  }
  return out;
}

void TwccRecvRegister::update_seq(TwccSeq seq, Instant arrival) {
  // These three are updated ahead of the checks below, so duplicates and arrivals that are not
  // kept still count.
  if (!first_) first_ = seq;
  ++received_;
  if (!max_ || seq > *max_) max_ = seq;
  if (base_ && (*base_ - arrival).count() > kMaxBehindBaseNanos) return;
  auto it =
      std::lower_bound(entries_.begin(), entries_.end(), seq, [](const Entry& e, TwccSeq s) { return e.seq < s; });
  if (it != entries_.end() && it->seq == seq) return;
  const auto at = static_cast<size_t>(it - entries_.begin());
  // Below the first unreported entry lies what has been reported already;
  // reports only move forward.
  if (at < first_unreported_) return;
  entries_.insert(it, Entry{seq, arrival});
  // The oldest unreported entry goes; the index stays and now names the one after it.
  if (entries_.size() - first_unreported_ > kMaxUnreported) {
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first_unreported_));
  }
}

// Needs at least one unreported entry; `running` is the instant the first delta counts from.
void TwccRecvRegister::collect_interims(Instant running) {
  interims_.clear();
  const TwccSeq first = entries_[first_unreported_].seq;
  std::optional<TwccSeq> previous;
  for (size_t i = first_unreported_; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.seq.value - first.value > kMaxReportSpan) break;
    const int64_t micros = (e.arrival - running).count() / 1000;
    if (micros < kMinDeltaMicros || micros > kMaxDeltaMicros) break;
    // Fills the gap between two arrivals: 10 followed by 13 inserts two not-received statuses.
    if (previous) interims_.insert(interims_.end(), e.seq.value - previous->value - 1, {PacketStatus::NotReceived, 0});
    const bool small = micros >= 0 && micros <= kMaxSmallDeltaMicros;
    const auto value = static_cast<int16_t>(micros / 250);
    interims_.push_back({small ? PacketStatus::ReceivedSmallDelta : PacketStatus::ReceivedLargeOrNegativeDelta, value});
    // Advances by the rounded delta, not the true arrival, so rounding errors do not pile up:
    // arrivals 300 microseconds apart give 1, 1, 1, 1, 2 and are exact again at 1500.
    running += Duration(int64_t{value} * kTwccDeltaNanos);
    previous = e.seq;
  }
}

std::optional<Twcc> TwccRecvRegister::build_report(Ssrc sender_ssrc, size_t mtu) {
  if (mtu < 100 || mtu > 10100 || !has_unreported()) return std::nullopt;
  const Entry& first = entries_[first_unreported_];
  if (!base_) base_ = first.arrival;
  const int64_t since = (first.arrival - *base_).count();
  // The remainder is left to the first delta: 100 ms after the base gives reference 1 (64 ms) and
  // a delta of 36 ms. An arrival before the base keeps reference 0 and gets a negative delta.
  const int64_t reference = since < 0 ? 0 : since / kTwccReferenceNanos;
  collect_interims(*base_ + Duration(reference * kTwccReferenceNanos));

  Twcc twcc;
  twcc.sender_ssrc = sender_ssrc;
  twcc.base_seq = static_cast<uint16_t>(first.seq.value);
  twcc.reference_time = static_cast<uint32_t>(reference) & 0xFFFFFF;
  twcc.feedback_count = feedback_count_;

  int64_t budget = static_cast<int64_t>(mtu) - kMtuReserve;
  size_t pos = 0, reported = 0;
  while (pos < interims_.size() && budget > 6) {
    // What each chunk kind could hold from here, deltas within the budget.
    const int64_t room = budget - 2;
    const auto fit = [&](size_t limit, auto admits) {
      size_t n = 0;
      int64_t cost = 0;
      while (pos + n < interims_.size() && n < limit && admits(interims_[pos + n].status)) {
        const int64_t c = delta_cost(interims_[pos + n].status);
        if (cost + c > room) break;
        cost += c;
        ++n;
      }
      return n;
    };
    const PacketStatus head = interims_[pos].status;
    const size_t run = fit(kMaxRunLength, [&](PacketStatus s) { return s == head; });
    // A vector is completed with not-received symbols, which would shift
    // every status behind it; so only the last chunk may be a short one.
    const auto whole = [&](size_t n, size_t capacity) { return n == capacity || pos + n == interims_.size() ? n : 0; };
    const size_t single =
        whole(fit(14, [](PacketStatus s) { return s != PacketStatus::ReceivedLargeOrNegativeDelta; }), 14);
    const size_t two = whole(fit(7, [](PacketStatus) { return true; }), 7);
    size_t n = run;
    PacketChunk chunk = RunChunk{head, static_cast<uint16_t>(run)};
    // The chunk covering the most statuses wins, and a tie keeps the earlier choice. Fourteen
    // mixed small and missing statuses starting with a run of 2 take this vector, as the two-bit
    // one holds 7.
    if (budget > 18 && single > n) {
      n = single;
      chunk = VectorSingleChunk{0, 14};
    }
    if (budget > 18 && two > n) {
      n = two;
      chunk = VectorDoubleChunk{0, 7};
    }
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      const Interim& s = interims_[pos + i];
      if (auto* v = std::get_if<VectorSingleChunk>(&chunk)) {
        v->bits = static_cast<uint16_t>(v->bits | static_cast<uint16_t>(s.status) << (13 - i));
      } else if (auto* d = std::get_if<VectorDoubleChunk>(&chunk)) {
        // Symbols fill from the top: i = 0 lands in bits 13 and 12, i = 6 in bits 1 and 0.
        d->bits = static_cast<uint16_t>(d->bits | static_cast<uint16_t>(s.status) << (12 - 2 * i));
      }
      if (delta_cost(s.status) > 0) {
        twcc.delta.push_back(TwccDelta{s.status == PacketStatus::ReceivedLargeOrNegativeDelta, s.delta});
        budget -= delta_cost(s.status);
        ++reported;
      }
    }
    budget -= 2;
    twcc.chunks.push_back(chunk);
    pos += n;
  }
  // Returning here leaves first_unreported_ and the feedback count as they were, so the same
  // arrivals are offered to the next call.
  if (twcc.chunks.empty()) return std::nullopt;
  twcc.status_count = static_cast<uint16_t>(pos);
  ++feedback_count_;
  // Not-received statuses have no entry, so the index moves by the received ones: received,
  // missing, received gives a status_count of 3 but advances by 2.
  first_unreported_ += reported;
  // The entries kept let update_seq recognise old numbers; with none left, a late one would land
  // at index 0, equal to first_unreported_, and be taken as new.
  while (first_unreported_ > kKeepReported) {
    entries_.pop_front();
    --first_unreported_;
  }
  return twcc;
}

}  // namespace telvo::media
