// The send path: moving written chunks into flight under the congestion and
// receive windows, bundling them into packets, resending after a T3-rtx
// expiry or three miss indications (RFC 4960 sections 6.1, 6.3, 7.2).
#include <algorithm>

#include "engine/sctp/association.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

constexpr size_t kCommonHeader = 12;

}  // namespace

std::optional<ChunkPayloadData> Association::move_pending_to_inflight(Instant now) {
  auto chunk = pending_queue.take();
  if (!chunk) return std::nullopt;
  chunk->tsn = next_tsn++;
  chunk->since = now;
  chunk->nsent = 1;
  inflight_queue.push_inflight(*chunk);
  return chunk;
}

void Association::gather_outbound_new_data_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  if (pending_queue.empty()) return;
  std::vector<ChunkPayloadData> chunks;
  while (const auto* head = pending_queue.peek()) {
    const uint32_t len = static_cast<uint32_t>(head->user_data.size());
    if (inflight_queue.byte_total() + len > cwnd || len > rwnd) break;
    const uint32_t old_rwnd = rwnd;
    rwnd -= len;
    auto chunk = move_pending_to_inflight(now);
    if (!chunk) {
      // The window was lowered for a chunk that did not move: give it back.
      rwnd = old_rwnd;
      break;
    }
    chunks.push_back(std::move(*chunk));
  }
  // Zero-window probe (RFC 4960 section 6.1 rule A): with nothing in flight
  // one chunk goes regardless of the windows, so a reopened window is seen.
  if (chunks.empty() && inflight_queue.empty()) {
    if (auto chunk = move_pending_to_inflight(now)) chunks.push_back(std::move(*chunk));
  }
  if (chunks.empty()) return;
  start_timer_if_idle(TimerKind::T3Rtx, now);
  emit_packets(std::move(chunks), out);
}

void Association::emit_packets(std::vector<ChunkPayloadData> chunks, std::vector<std::vector<uint8_t>>& out) const {
  // Runs of chunks in order, each as large as the MTU allows (a chunk too
  // large for it goes alone), marshalled straight into their datagrams.
  const std::span<const ChunkPayloadData> all(chunks);
  size_t first = 0;
  size_t size = kCommonHeader;
  const auto emit = [&](size_t end) {
    if (auto bytes = marshal_data_packet(local_port, remote_port, remote_aid, all.subspan(first, end - first)))
      out.push_back(std::move(*bytes));
  };
  for (size_t i = 0; i < all.size(); ++i) {
    const size_t n = ChunkPayloadData::kHeaderSize + all[i].user_data.size();
    if (i > first && size + n > mtu) {
      emit(i);
      first = i;
      size = kCommonHeader;
    }
    size += n;
  }
  if (!all.empty()) emit(all.size());
}

void Association::gather_outbound_data_packets(std::vector<std::vector<uint8_t>>& out) {
  if (!t3_retransmit_pending) return;
  const uint64_t limit = std::min(cwnd, rwnd);
  uint64_t bytes = 0;
  std::vector<ChunkPayloadData> chunks;
  for (uint32_t k = 1;; ++k) {
    auto* chunk = inflight_queue.get(cumulative_tsn_ack_point + k);
    if (!chunk) {
      t3_retransmit_pending = false;
      break;
    }
    if (!chunk->retransmit) continue;
    const uint64_t len = chunk->user_data.size();
    bool last = false;
    if (k == 1 && rwnd < len) {
      last = true;  // zero-window probe
    } else if (bytes + len > limit) {
      break;
    }
    bytes += len;
    chunk->retransmit = false;
    ++chunk->nsent;
    chunks.push_back(*chunk);
    if (last) break;
  }
  emit_packets(std::move(chunks), out);
}

void Association::gather_outbound_fast_retransmission_packets(std::vector<std::vector<uint8_t>>& out) {
  if (!fast_retransmit_pending) return;
  fast_retransmit_pending = false;
  size_t size = kCommonHeader;
  std::vector<ChunkPayloadData> chunks;
  for (uint32_t k = 1;; ++k) {
    auto* chunk = inflight_queue.get(cumulative_tsn_ack_point + k);
    if (!chunk) break;
    if (chunk->acked || chunk->abandoned || chunk->nsent > 1 || chunk->miss_indicator < 3) continue;
    const size_t n = ChunkPayloadData::kHeaderSize + chunk->user_data.size();
    if (size + n > mtu) break;
    size += n;
    ++fast_retransmissions;
    ++chunk->nsent;
    chunks.push_back(*chunk);
  }
  // Without a pacer one fast-retransmission packet leaves per gathering.
  emit_packets(std::move(chunks), out);
}

void Association::on_t3_rtx_expiry() {
  ++t3_expiries;
  ssthresh = std::max(cwnd / 2, 4 * mtu);
  cwnd = mtu;
  t3_retransmit_pending = true;
  for (auto& chunk : inflight_queue.chunks()) {
    if (!chunk.acked && !chunk.abandoned) chunk.retransmit = true;
  }
}

}  // namespace telvo::sctp
