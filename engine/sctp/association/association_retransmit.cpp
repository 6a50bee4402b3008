// Resending lost DATA: everything outstanding after a T3-rtx expiry, and a
// chunk reported missing three times by fast retransmission (RFC 4960
// sections 6.3.3 and 7.2.4), with timed repair for chunks that may not be
// retransmitted at all.
#include <algorithm>
#include <utility>

#include "engine/sctp/association/association.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

constexpr size_t kCommonHeader = 12;

}  // namespace

void Association::on_t3_rtx_expiry() {
  ++t3_expiries;
  if (pacer) {
    // The pacer keeps its own window; the expiry only informs its rate.
    pacer->on_t3_expiry(pacer->last_refill);
    cwnd = pacer->window_bytes(pacer->last_refill, mtu);
  } else {
    ssthresh = std::max(cwnd / 2, 4 * mtu);
    cwnd = mtu;
  }
  // Everything outstanding is resent from one MTU in slow start (RFC 9260
  // section 7.2.3): staying in fast recovery would hold the window at one
  // MTU until the whole flight of its start is acknowledged.
  in_fast_recovery = false;
  if (peer_supports_forward_tsn) {
    update_advanced_peer_ack_point();
    if (serial_after(advanced_peer_ack_point, cumulative_tsn_ack_point)) send_forward_tsn = true;
  }
  t3_retransmit_pending = true;
  t3_resend_from = cumulative_tsn_ack_point + 1;
  for (auto& chunk : inflight_queue.chunks()) {
    if (!chunk.acked && !chunk.abandoned) chunk.retransmit = true;
  }
}

void Association::follow_window_probe(uint32_t a_rwnd, Instant now) {
  if (!window_probe) return;
  auto* probe = inflight_queue.get(window_probe->tsn);
  // The peer's own window, not `rwnd`: that counts the dropped probe as held.
  if (!probe || probe->acked || probe->abandoned) {
    window_probe.reset();
  } else if (a_rwnd < probe->user_data.size()) {
    window_probe->refused = true;
  } else if (window_probe->refused) {
    // A peer without window drops the probe (RFC 9260 section 6.2); now
    // that it has room, the probe goes again at once instead of at its
    // backed-off T3-rtx, and the timer starts afresh for it.
    probe->retransmit = true;
    t3_retransmit_pending = true;
    if (serial_before(probe->tsn, t3_resend_from)) t3_resend_from = probe->tsn;
    stop_timer(TimerKind::T3Rtx);
    start_timer(TimerKind::T3Rtx, now);
    window_probe.reset();
  } else {
    // The window opened before anything said the probe was dropped: it is
    // in flight like any chunk.
    window_probe.reset();
  }
}

void Association::note_resend(ChunkPayloadData& chunk) {
  ++chunk.nsent;
  chunk.retransmit = false;
  chunk.send_order = ++data_sends;
  // Three SACKs reported the earlier copy missing, so an acknowledgement
  // answers this one; after a T3-rtx expiry alone the earlier copy may be
  // what arrived, and the acknowledgement proves nothing about later sends.
  if (chunk.miss_indicator >= 3) chunk.acked_send = chunk.send_order;
  // Only SACKs for chunks sent after this resend can report it lost.
  chunk.miss_indicator = 0;
}

bool Association::is_timed_repair(const ChunkPayloadData& chunk, Instant now) const {
  if (!peer_supports_forward_tsn || !timed_repair_enabled || !chunk.since || !chunk.reliability ||
      *chunk.reliability != std::pair{ReliabilityType::Rexmit, uint32_t{0}})
    return false;
  return now.saturating_since(*chunk.since) <= timed_repair_window(srtt_ms, rttvar_ms);
}

void Association::gather_outbound_fast_retransmission_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  abandon_expired_chunks(now);
  // Repairs that a later chunk has overtaken are given up.
  for (uint32_t tsn : std::exchange(repair_check, {})) {
    const auto* chunk = inflight_queue.get(tsn);
    if (chunk && !chunk->acked && !chunk->abandoned && abandon_if_expired(tsn, now)) ++repairs_abandoned;
  }
  if (!fast_retransmit_pending) return;
  fast_retransmit_pending = false;
  // Without a pacer one packet leaves per gathering; with one, packets
  // leave while the tokens last.
  while (true) {
    if (!pacer_allows_send(now)) {
      fast_retransmit_pending = true;
      return;
    }
    size_t size = kCommonHeader;
    std::vector<ChunkPayloadData> chunks;
    // A lost chunk that did not fit this packet keeps the retransmission
    // due, or nothing would send it before T3-rtx.
    bool packet_full = false;
    for (uint32_t k = 1;; ++k) {
      const uint32_t tsn = cumulative_tsn_ack_point + k;
      auto* chunk = inflight_queue.get(tsn);
      if (!chunk) break;
      // A chunk marked by T3-rtx leaves with the resend pass instead.
      if (chunk->acked || chunk->abandoned || chunk->retransmit || chunk->miss_indicator < 3) continue;
      // A chunk that may not be retransmitted is repaired once at most.
      const bool repair = chunk->nsent == 1 && is_timed_repair(*chunk, now);
      if (!repair && abandon_if_expired(tsn, now)) continue;
      const size_t n = ChunkPayloadData::kHeaderSize + chunk->user_data.size();
      if (size + n > mtu) {
        packet_full = true;  // the chunk waits for the next packet
        break;
      }
      size += n;
      ++fast_retransmissions;
      note_resend(*chunk);
      if (repair) {
        repair_log.push_back({tsn, now});
        ++repairs_sent;
      }
      // The resent earliest chunk gets a whole RTO (RFC 9260 section 7.2.4).
      if (inflight_queue.first_outstanding_tsn() == tsn) start_timer(TimerKind::T3Rtx, now);
      chunks.push_back(*chunk);
    }
    if (chunks.empty()) return;
    // A later abandonment in the scan can take earlier fragments of its message.
    std::erase_if(chunks, [this](const ChunkPayloadData& c) { return inflight_queue.get(c.tsn)->abandoned; });
    if (chunks.empty()) {
      if (pacer) continue;
      return;
    }
    pacer_spend(now, size);
    Packet packet{local_port, remote_port, remote_aid, {}};
    for (auto& c : chunks) packet.chunks.push_back(std::make_unique<ChunkPayloadData>(std::move(c)));
    if (auto bytes = packet.marshal()) out.push_back(std::move(*bytes));
    if (!pacer) {
      fast_retransmit_pending = packet_full;
      return;
    }
  }
}

}  // namespace telvo::sctp
