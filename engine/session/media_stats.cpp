/*
 * Turns the session's live feedback and stream counters into the loss, round-trip and per-stream
 * values of one statistics snapshot. The transport-wide functions walk the send records from
 * newest to oldest, while the per-stream ones fold the stream tables into one record per (mid,
 * rid). Two of the loss values cover the interval since the previous snapshot, so taking one
 * changes state: IngressLoss::sample moves its base counts forward, and egress_stats has
 * weighted_loss trim each stream's history. Sampling twice in a row therefore gives none for the
 * part already consumed.
 */
#include "engine/session/media_stats.h"

#include <algorithm>
#include <limits>
#include <map>
#include <ranges>

#include "engine/common/fatal.h"

namespace telvo::rtc {

namespace {

constexpr Duration kEgressLossWindow = std::chrono::seconds(1);
// RFC 3550 section 6.4.1: jitter travels in timestamp units.
constexpr double kMicros = 1e-6;

// A value present on one side only is kept as it is, so a stream without a sender report does not
// wipe out the other's count. The result is none only when both are.
template <class T>
std::optional<T> add_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return *a + *b;
  return a ? a : b;
}

}  // namespace

std::optional<float> egress_loss_fraction(const std::deque<media::TwccSendRecord>& records, Instant now) {
  uint64_t covered = 0;
  uint64_t lost = 0;
  for (const auto& record : std::views::reverse(records)) {
    if (!record.recv_report) continue;
    // Stops instead of skipping, which relies on the records being in send order. The test comes
    // after the report check, so uncovered records are passed over whatever their age, and a
    // packet sent exactly one second ago still counts.
    if (record.local_send_time + kEgressLossWindow < now) break;
    ++covered;
    // A report without a receive time means the peer did not get the packet: one such record among
    // four covered ones gives 0.25.
    if (!record.recv_report->remote_recv_time) ++lost;
  }
  if (covered == 0) return std::nullopt;
  return static_cast<float>(lost) / static_cast<float>(covered);
}

std::optional<Duration> transport_rtt(const std::deque<media::TwccSendRecord>& records) {
  for (const auto& record : std::views::reverse(records)) {
    if (!record.recv_report) continue;
    const Instant recv = record.recv_report->local_recv_time;
    return recv > record.local_send_time ? recv - record.local_send_time : Duration::zero();
  }
  return std::nullopt;
}

std::optional<float> IngressLoss::sample(const media::TwccRecvRegister& register_) {
  const auto first = register_.first_seq();
  const auto largest = register_.max_seq();
  if (!first || !largest) return std::nullopt;
  uint64_t expected = largest->value - first->value + 1;
  // The count wraps to 0 when the range spans all 2^64 sequence numbers, so it is held at the
  // largest value instead.
  if (expected == 0) expected = std::numeric_limits<uint64_t>::max();
  const uint64_t received = register_.received();
  // The base counts start at zero, so the first sample covers everything since the first sequence
  // number. Going from 100 expected and 98 received to 150 and 143 gives 50 new, 45 received, 5
  // lost: 0.1.
  const uint64_t expected_interval = expected - expected_;
  const uint64_t received_interval = received - received_;
  expected_ = expected;
  received_ = received;
  if (expected_interval == 0) return std::nullopt;
  // Late packets that fill earlier gaps can make more arrive than the interval expected. Unsigned
  // subtraction would then wrap, so the loss is held at zero.
  const uint64_t lost = expected_interval > received_interval ? expected_interval - received_interval : 0;
  return static_cast<float>(static_cast<double>(lost) / static_cast<double>(expected_interval));
}

std::optional<float> weighted_loss(std::vector<std::pair<uint64_t, float>>& history) {
  if (history.empty()) return std::nullopt;
  std::ranges::sort(history, {}, [](const auto& entry) { return entry.first; });
  std::optional<float> loss;
  if (history.size() >= 2) {
    double weighted = 0;
    uint64_t weights = 0;
    // Each fraction is weighted by the sequence numbers since the entry before it; the oldest
    // entry only serves as the base. With highest numbers 100, 200 and 250 and fractions 0.1 and
    // 0.4 on the last two, the mean is (100 x 0.1 + 50 x 0.4) / 150 = 0.2.
    for (size_t i = 1; i < history.size(); ++i) {
      const uint64_t covers = history[i].first - history[i - 1].first;
      weighted += static_cast<double>(covers) * history[i].second;
      weights += covers;
    }
    // Reports that all carry the same highest sequence number cover no packets, so the result
    // stays none instead of dividing by zero.
    if (weights != 0) loss = static_cast<float>(weighted / static_cast<double>(weights));
  }
  history.erase(history.begin(), history.end() - 1);
  return loss;
}

// Only the counts are summed: timestamp, round-trip time, loss and jitter stay those of `into`,
// which in ingress_stats is the first stream met for the key.
void merge_ingress(MediaIngressStats& into, const MediaIngressStats& other) {
  fatal_unless(into.mid == other.mid, "Cannot merge MediaIngressStats for different mids");
  fatal_unless(into.rid == other.rid, "Cannot merge MediaIngressStats for different rids");
  into.bytes += other.bytes;
  into.packets += other.packets;
  into.firs += other.firs;
  into.plis += other.plis;
  into.nacks += other.nacks;
  into.remote_packets_sent = add_optional(into.remote_packets_sent, other.remote_packets_sent);
  into.remote_bytes_sent = add_optional(into.remote_bytes_sent, other.remote_bytes_sent);
}

std::vector<MediaIngressStats> ingress_stats(media::ReceiveStreams& streams, Instant now) {
  std::vector<MediaIngressStats> out;
  for (const auto& [ssrc, stream] : streams.streams()) {
    if (ssrc.value == 0 || stream.stats.bytes == 0) continue;
    MediaIngressStats record;
    record.mid = stream.mid();
    record.rid = stream.rid();
    record.timestamp = now;
    record.bytes = stream.stats.bytes;
    record.packets = stream.stats.packets;
    record.firs = stream.stats.firs;
    record.plis = stream.stats.plis;
    record.nacks = stream.stats.nacks;
    record.rtt = stream.rtt;
    record.loss = stream.stats.loss;
    record.jitter = static_cast<double>(stream.jitter_us()) * kMicros;
    if (stream.last_sender_report) {
      record.remote_packets_sent = stream.last_sender_report->info.sender_packet_count;
      record.remote_bytes_sent = stream.last_sender_report->info.sender_octet_count;
    }
    auto same = std::ranges::find_if(
        out, [&](const MediaIngressStats& r) { return r.mid == record.mid && r.rid == record.rid; });
    if (same == out.end())
      out.push_back(std::move(record));
    else
      merge_ingress(*same, record);
  }
  return out;
}

std::vector<MediaEgressStats> egress_stats(std::map<Ssrc, media::StreamTx>& streams, Instant now) {
  std::vector<MediaEgressStats> out;
  for (auto& [ssrc, stream] : streams) {
    if (stream.bytes() == 0) continue;
    auto& feedback = stream.feedback;
    MediaEgressStats record;
    record.mid = stream.mid();
    record.rid = stream.rid();
    record.timestamp = now;
    record.bytes = stream.bytes();
    record.packets = stream.packets();
    record.firs = feedback.firs;
    record.plis = feedback.plis;
    record.nacks = feedback.nacks;
    record.rtt = feedback.rtt;
    // This trims the stream's history even when the record is replaced below by a later stream of
    // the same key.
    record.loss = weighted_loss(feedback.loss_history);
    if (feedback.last_report) {
      const auto& block = feedback.last_report->block;
      // RTCP carries the fraction lost as an 8-bit fixed-point number: 64 reads as 0.25.
      record.remote_fraction_lost = static_cast<float>(block.fraction_lost) / 256.0F;
      record.remote_packets_lost = block.cumulative_lost();
      // Report jitter is in RTP timestamp units, so the clock rate turns it into seconds: 960 at
      // 48000 Hz is 0.02. Without a known rate the field is left unset.
      if (stream.last_clock_rate() != 0) {
        record.remote_jitter = static_cast<double>(block.jitter) / stream.last_clock_rate();
      }
    }
    auto same = std::ranges::find_if(
        out, [&](const MediaEgressStats& r) { return r.mid == record.mid && r.rid == record.rid; });
    if (same == out.end())
      out.push_back(std::move(record));
    else
      *same = std::move(record);
  }
  return out;
}

}  // namespace telvo::rtc
