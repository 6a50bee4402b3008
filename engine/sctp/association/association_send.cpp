// The send path: moving written chunks into flight under the congestion and
// receive windows, bundling them into packets, resending after a T3-rtx
// expiry or three miss indications (RFC 4960 sections 6.1, 6.3, 7.2).
#include <algorithm>

#include "engine/sctp/association/association.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

constexpr size_t kCommonHeader = 12;

}  // namespace

const ChunkPayloadData* Association::move_pending_to_inflight(Instant now) {
  stamp_pending_deadlines(now);
  auto chunk = pending_queue.take();
  if (!chunk) return nullptr;
  chunk->tsn = next_tsn++;
  chunk->since = now;
  chunk->nsent = 1;
  chunk->send_order = chunk->acked_send = ++data_sends;
  return &inflight_queue.push_inflight(std::move(*chunk));
}

bool Association::pending_head_expired(Instant now) const {
  const auto* head = pending_queue.peek();
  return peer_supports_forward_tsn && head && head->beginning_fragment && !head->user_data.empty() &&
         head->payload_type != PayloadProtocolIdentifier::Dcep && head->deadline && now >= *head->deadline;
}

void Association::gather_outbound_new_data_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  if (pending_queue.empty()) return;
  // The chunks as they sit in flight: new ones only join its end, which
  // leaves these where they are.
  std::vector<const ChunkPayloadData*> chunks;
  while (pending_queue.peek()) {
    // A message that expired before any of it was sent leaves without a TSN.
    if (pending_head_expired(now)) {
      drop_expired_pending_head();
      continue;
    }
    const uint32_t len = static_cast<uint32_t>(pending_queue.peek()->user_data.size());
    if (inflight_queue.byte_total() + len > cwnd || len > rwnd) break;
    if (!pacer_allows_send(now)) break;
    const uint32_t old_rwnd = rwnd;
    rwnd -= len;
    const auto* chunk = move_pending_to_inflight(now);
    if (!chunk) {
      // The window was lowered for a chunk that did not move: give it back.
      rwnd = old_rwnd;
      break;
    }
    pacer_spend(now, len);
    chunks.push_back(chunk);
  }
  // Zero-window probe (RFC 4960 section 6.1 rule A): with nothing in flight
  // one chunk goes regardless of the windows, so a reopened window is seen.
  if (chunks.empty() && inflight_queue.empty()) {
    if (const auto* chunk = move_pending_to_inflight(now)) {
      chunks.push_back(chunk);
      if (rwnd < chunk->user_data.size()) window_probe = WindowProbe{chunk->tsn};
    }
  }
  if (chunks.empty()) return;
  start_timer_if_idle(TimerKind::T3Rtx, now);
  emit_packets(chunks, out);
}

void Association::emit_packets(std::span<const ChunkPayloadData* const> all,
                               std::vector<std::vector<uint8_t>>& out) const {
  // Runs of chunks in order, each as large as the MTU allows (a chunk too
  // large for it goes alone), marshalled straight into their datagrams.
  size_t first = 0;
  size_t size = kCommonHeader;
  const auto emit = [&](size_t end) {
    if (auto bytes = marshal_data_packet(local_port, remote_port, remote_aid, all.subspan(first, end - first)))
      out.push_back(std::move(*bytes));
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t n = ChunkPayloadData::kHeaderSize + all[i]->user_data.size();
    if (i > first && size + n > mtu) {
      emit(i);
      first = i;
      size = kCommonHeader;
    }
    size += n;
  }
  if (!all.empty()) emit(all.size());
}

void Association::gather_outbound_data_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  abandon_expired_chunks(now);
  if (!t3_retransmit_pending) return;
  // Resends count against the congestion window like any data outstanding
  // (RFC 9260 section 6.1 rule B): what is in flight and not marked, plus
  // this pass, stays within cwnd, however many gatherings the resend takes.
  uint64_t marked = 0;
  for (const auto& c : inflight_queue.chunks()) {
    if (c.retransmit) marked += c.user_data.size();
  }
  const uint64_t outstanding = inflight_queue.byte_total() - std::min(marked, inflight_queue.byte_total());
  const uint64_t budget = cwnd > outstanding ? cwnd - outstanding : 0;
  const uint64_t limit = std::min<uint64_t>(budget, rwnd);
  uint64_t bytes = 0;
  // The chunks as they sit in flight, which this pass neither adds to nor
  // takes from.
  std::vector<ChunkPayloadData*> chunks;
  // Only an expiry marks chunks, so the unmarked run at the front stays
  // unmarked: a pass starts after it instead of at the cumulative TSN, which
  // with a window of one packet made every pass walk the whole flight.
  if (serial_before(t3_resend_from, cumulative_tsn_ack_point + 1)) t3_resend_from = cumulative_tsn_ack_point + 1;
  bool marked_seen = false;
  for (uint32_t k = t3_resend_from - cumulative_tsn_ack_point;; ++k) {
    const uint32_t tsn = cumulative_tsn_ack_point + k;
    auto* chunk = inflight_queue.get(tsn);
    if (!chunk) {
      t3_retransmit_pending = false;
      break;
    }
    if (!chunk->retransmit) {
      if (!marked_seen) t3_resend_from = tsn + 1;
      continue;
    }
    marked_seen = true;
    if (abandon_if_expired(tsn, now)) {
      // The abandonment takes the whole message, earlier fragments too.
      std::erase_if(chunks, [](const ChunkPayloadData* c) { return c->abandoned; });
      bytes = 0;
      for (const auto* c : chunks) bytes += c->user_data.size();
      continue;
    }
    if (!pacer_allows_send(now)) break;
    const uint64_t len = chunk->user_data.size();
    bool last = false;
    if (k == 1 && rwnd < len) {
      last = true;  // zero-window probe
      window_probe = WindowProbe{tsn};
    } else if (bytes + len > limit) {
      break;
    }
    bytes += len;
    pacer_spend(now, len);
    chunks.push_back(chunk);
    if (last) break;
  }
  for (auto* c : chunks) note_resend(*c);
  emit_packets(chunks, out);
}

}  // namespace telvo::sctp
