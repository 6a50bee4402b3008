// SACK processing on the sending side: acknowledgement, RTT and RTO, the
// congestion window and fast recovery (RFC 4960 sections 6.3, 7.2).
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

uint64_t rtt_ms_of(const ChunkPayloadData& chunk, Instant now) {
  const int64_t ns = (now - *chunk.since).count();
  return ns <= 0 ? 0 : static_cast<uint64_t>(ns / 1'000'000);
}

// Karn's rule (RFC 9260 section 6.3.1 C5): only a chunk sent once measures
// the round trip, and only while no T3-rtx expiry has marked it for
// resending. A marked chunk that is acknowledged before its resend mostly
// had its first report in a lost SACK, so its sample would hold the whole
// timeout; a few of those drove the RTO to seconds at 10 % loss.
bool measures_rtt(const ChunkPayloadData& chunk) { return chunk.nsent == 1 && !chunk.retransmit; }

}  // namespace

void Association::update_rto(uint64_t rtt) {
  if (srtt_ms != 0) {
    const double diff = std::abs(static_cast<double>(static_cast<int64_t>(srtt_ms) - static_cast<int64_t>(rtt)));
    rttvar_ms = (2 * diff + 6 * rttvar_ms) * 0.125;
    srtt_ms = (rtt + 7 * srtt_ms) / 8;
  } else {
    srtt_ms = rtt;
    rttvar_ms = static_cast<double>(rtt) * 0.5;
  }
  const double var = 4 * rttvar_ms;
  uint64_t add = 0;
  if (var > 0) add = var >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(var);
  const uint64_t rto = add > std::numeric_limits<uint64_t>::max() - srtt_ms ? add : srtt_ms + add;
  rto_ms = std::clamp(rto, rto_min_ms, rto_max_ms);
}

SctpResult<void> Association::handle_sack(const ChunkSelectiveAck& sack, Instant now) {
  if (state != AssociationState::Established && state != AssociationState::ShutdownPending &&
      state != AssociationState::ShutdownReceived)
    return {};
  ++sacks_received;
  const uint32_t cum = sack.cumulative_tsn_ack;
  if (serial_after(cumulative_tsn_ack_point, cum)) return {};

  const auto first_outstanding = inflight_queue.first_outstanding_tsn();
  const uint64_t bytes_before = inflight_queue.byte_total();
  // Bytes acknowledged per stream: nearly always one stream, so a short
  // list searched from its end, kept between SACKs for its capacity.
  auto& acked_per_stream = sack_credits_;
  acked_per_stream.clear();
  auto credit = [&](const ChunkPayloadData& c, uint64_t n) {
    auto it = streams.find(c.stream_identifier);
    if (it != streams.end() && c.message_id < it->second.first_message_id) return;
    auto entry = std::find_if(acked_per_stream.rbegin(), acked_per_stream.rend(),
                              [&](const auto& e) { return e.first == c.stream_identifier; });
    if (entry != acked_per_stream.rend()) {
      entry->second += n;
    } else {
      acked_per_stream.emplace_back(c.stream_identifier, n);
    }
  };
  uint32_t htna = cum;
  bool reset_backoff = false;
  uint32_t newly_acked = 0;
  // The latest first send among the chunks sent once that this SACK
  // acknowledges for the first time.
  OptInstant latest_first_send;
  auto note_first_send = [&](const ChunkPayloadData& c) {
    if (c.since && (!latest_first_send || *c.since > *latest_first_send)) latest_first_send = c.since;
  };
  // The latest send, first or resend, among the chunks newly acknowledged.
  uint64_t latest_send = 0;

  for (uint32_t t = cumulative_tsn_ack_point + 1; t != cum + 1; ++t) {
    auto chunk = inflight_queue.pop(t);
    if (!chunk) return fail(SctpError::ErrInflightQueueTsnPop);
    if (!chunk->acked && !chunk->abandoned) {
      credit(*chunk, chunk->user_data.size());
      ++newly_acked;
      latest_send = std::max(latest_send, chunk->acked_send);
      if (measures_rtt(*chunk)) note_first_send(*chunk);
      if (measures_rtt(*chunk) && !serial_before(t, rtt_tsn_floor)) {
        rtt_tsn_floor = next_tsn;
        if (chunk->since) update_rto(rtt_ms_of(*chunk, now));
      }
    }
    if (in_fast_recovery && t == fast_recovery_exit_point) in_fast_recovery = false;
    if (!chunk->acked && chunk->nsent != 0) reset_backoff = true;
  }

  gap_acked_.trim(cum);
  // The highest TSN this SACK reports received: only TSNs below it are
  // reported missing.
  uint32_t highest_reported = cum;
  for (const auto& block : sack.gap_ack_blocks) {
    if (block.start > block.end) continue;
    if (serial_after(cum + block.end, highest_reported)) highest_reported = cum + block.end;
    for (uint32_t i = block.start; i <= block.end; ++i) {
      const uint32_t t = cum + i;
      // Acknowledged by an earlier block: the chunk is there and acked.
      if (const uint32_t known = gap_acked_.run_from(t)) {
        i += known - 1;
        continue;
      }
      auto* chunk = inflight_queue.get(t);
      if (!chunk) return fail(SctpError::ErrTsnRequestNotExist);
      if (chunk->acked) continue;
      if (chunk->nsent != 0) reset_backoff = true;
      const bool measures = measures_rtt(*chunk);  // before the release clears the resend mark
      const uint64_t n = inflight_queue.release_chunk(t);
      if (chunk->abandoned) continue;
      credit(*chunk, n);
      latest_send = std::max(latest_send, chunk->acked_send);
      if (measures) {
        note_first_send(*chunk);
        rtt_tsn_floor = next_tsn;
        if (chunk->since) update_rto(rtt_ms_of(*chunk, now));
      }
      ++newly_acked;
      if (serial_after(t, htna)) htna = t;
    }
    gap_acked_.add(cum + block.start, cum + block.end);
  }

  if (latest_first_send) {
    if (newly_acked > 1 || !sack.gap_ack_blocks.empty()) on_rtt_sample(now, now.saturating_since(*latest_first_send));
    // A repair overtaken by a chunk sent after it is tested once more.
    while (!repair_log.empty() && repair_log.front().at < *latest_first_send) {
      repair_check.push_back(repair_log.front().tsn);
      repair_log.pop_front();
    }
  }
  if (reset_backoff) timer(TimerKind::T3Rtx).retransmit_count = 0;
  if (first_outstanding) {
    const auto* c = inflight_queue.get(*first_outstanding);
    if (!serial_before(cum, *first_outstanding) || (c && c->acked)) timer(TimerKind::T3Rtx).deadline.reset();
  }
  const uint64_t bytes_acked = bytes_before - std::min(bytes_before, inflight_queue.byte_total());

  const bool advanced = serial_after(cum, cumulative_tsn_ack_point);
  if (advanced) {
    cumulative_tsn_ack_point = cum;
    if (!inflight_queue.empty()) {
      start_timer_if_idle(TimerKind::T3Rtx, now);
    } else {
      stop_timer(TimerKind::T3Rtx);
    }
    if (cwnd > ssthresh) {
      partial_bytes_acked += static_cast<uint32_t>(bytes_acked);
      if (partial_bytes_acked >= cwnd && !pending_queue.empty()) {
        partial_bytes_acked -= cwnd;
        cwnd += mtu;
      }
    } else if (!in_fast_recovery && !pending_queue.empty()) {
      cwnd += static_cast<uint32_t>(std::min<uint64_t>(bytes_acked, cwnd));
    }
  }
  // With a pacer its window replaces the classic one.
  if (pacer) cwnd = pacer->on_sack(now, static_cast<int64_t>(bytes_acked), mtu);

  // Low-threshold events in stream id order.
  std::ranges::sort(acked_per_stream);
  for (const auto& [id, n] : acked_per_stream) {
    auto it = streams.find(id);
    if (it == streams.end() || n == 0) continue;
    auto& s = it->second;
    const uint64_t before = s.buffered_amount;
    s.buffered_amount -= std::min(before, n);
    if (before > s.buffered_amount_low && s.buffered_amount <= s.buffered_amount_low)
      events.push_back(AssociationEvent::of_stream(StreamEventKind::BufferedAmountLow, id));
  }

  const uint64_t in_flight = inflight_queue.byte_total();
  rwnd = sack.advertised_receiver_window_credit > in_flight
             ? static_cast<uint32_t>(sack.advertised_receiver_window_credit - in_flight)
             : 0;
  follow_window_probe(sack.advertised_receiver_window_credit, now);

  // Miss indications (RFC 9260 section 7.2.4): every SACK counts one for
  // each chunk it reports missing below the highest TSN it newly
  // acknowledges; in fast recovery a SACK that moves the cumulative TSN
  // counts one below the highest TSN it reports at all. A resent chunk is
  // reported missing only by a SACK that newly acknowledges a chunk sent
  // after the resend, new data or another resend, so its lost copy is found
  // like a lost first transmission, and never while the resend may still be
  // on its way. Judged by send order rather than TSN, a resend lost at the
  // end of a transfer, with no new data to follow, is found by the resends
  // after it instead of by T3-rtx.
  const uint32_t bound = in_fast_recovery && advanced ? highest_reported : htna;
  uint64_t lost_bytes = 0;
  // The walk steps over the runs that gap blocks acknowledged: with SACKs
  // for most packets under loss, visiting every chunk of the flight on
  // each made the sender's work grow with the flight squared.
  const auto& acked_runs = gap_acked_.ranges();
  size_t run = 0;
  for (uint32_t t = cum + 1; serial_before(t, bound); ++t) {
    while (run < acked_runs.size() && serial_before(acked_runs[run].second, t)) ++run;
    if (run < acked_runs.size() && !serial_before(t, acked_runs[run].first)) {
      t = acked_runs[run].second;
      continue;
    }
    auto* chunk = inflight_queue.get(t);
    if (!chunk) return fail(SctpError::ErrTsnRequestNotExist);
    // A chunk marked by T3-rtx waits for the resend pass.
    if (chunk->acked || chunk->abandoned || chunk->retransmit || chunk->miss_indicator >= 3) continue;
    if (chunk->nsent > 1 && latest_send <= chunk->send_order) continue;
    if (++chunk->miss_indicator < 3) continue;
    lost_bytes += chunk->user_data.size();
    fast_retransmit_pending = true;
    if (chunk->reliability && chunk->reliability->first == ReliabilityType::Rexmit && chunk->reliability->second == 0)
      continue;
    if (!in_fast_recovery) {
      // Recovery lasts until everything outstanding now is acknowledged.
      in_fast_recovery = true;
      fast_recovery_exit_point = next_tsn - 1;
      if (!pacer) {
        ssthresh = std::max(cwnd / 2, 4 * mtu);
        cwnd = ssthresh;
        partial_bytes_acked = 0;
      }
    }
  }
  if (pacer) pacer->on_losses(now, lost_bytes);
  if (in_fast_recovery && advanced) fast_retransmit_pending = true;

  if (peer_supports_forward_tsn) {
    update_advanced_peer_ack_point();
    if (serial_after(advanced_peer_ack_point, cumulative_tsn_ack_point)) send_forward_tsn = true;
  }

  if (!inflight_queue.empty()) {
    start_timer_if_idle(TimerKind::T3Rtx, now);
  } else {
    complete_drained_shutdown();
  }
  return {};
}

}  // namespace telvo::sctp
