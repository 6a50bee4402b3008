// Partial reliability on the sending side (RFC 3758 section 3.5): a message
// past its retransmission count or lifetime is abandoned whole, the advanced
// peer ack point moves over it, and a FORWARD-TSN tells the peer to skip it.
#include <map>

#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {

void Association::stamp_pending_deadlines(Instant now) {
  if (deadlines_stamped_before == next_message_id) return;
  pending_queue.stamp_deadlines(now, deadlines_stamped_before);
  deadlines_stamped_before = next_message_id;
}

bool Association::abandon_if_expired(uint32_t tsn, Instant now) {
  const auto* chunk = inflight_queue.get(tsn);
  if (!chunk) return false;
  if (chunk->abandoned) return true;
  // Establishment messages open the channel: they are always delivered.
  if (!peer_supports_forward_tsn || chunk->payload_type == PayloadProtocolIdentifier::Dcep) return false;
  std::pair<ReliabilityType, uint32_t> reliability;
  if (chunk->reliability) {
    reliability = *chunk->reliability;
  } else {
    auto it = streams.find(chunk->stream_identifier);
    if (it == streams.end()) return false;
    reliability = {it->second.reliability_type, it->second.reliability_value};
  }
  switch (reliability.first) {
    case ReliabilityType::Reliable: return false;
    case ReliabilityType::Rexmit:
      if (chunk->nsent <= reliability.second) return false;
      break;
    case ReliabilityType::Timed:
      if (!chunk->deadline || now < *chunk->deadline) return false;
      break;
  }
  const uint64_t message_id = chunk->message_id;
  if (auto released = abandon_message_of_tsn(tsn)) release_buffered_amount(released->first, message_id, released->second);
  return true;
}

bool Association::is_chunk_expired(uint32_t tsn, Instant now) {
  const auto* chunk = inflight_queue.get(tsn);
  if (!chunk || chunk->abandoned || !chunk->deadline || now < *chunk->deadline) return false;
  // An acknowledged fragment still matters while the rest of its message waits.
  return !chunk->acked || pending_queue.holds_message(chunk->message_id);
}

std::optional<std::pair<uint16_t, int64_t>> Association::abandon_message_of_tsn(uint32_t tsn) {
  const auto* chunk = inflight_queue.get(tsn);
  if (!chunk) return std::nullopt;
  if (chunk->abandoned) return std::pair{chunk->stream_identifier, int64_t{0}};
  return abandon_message(chunk->message_id, chunk->stream_identifier);
}

std::pair<uint16_t, int64_t> Association::abandon_message(uint64_t message_id, uint16_t stream_id) {
  const uint64_t in_flight = inflight_queue.abandon_message(message_id);
  auto removal = pending_queue.remove_message(message_id);
  if (removal.last) {
    // The peer must see the message end, or it would wait for the rest of
    // it: an empty end fragment with a TSN of its own, abandoned at once,
    // lets the advanced peer ack point pass the whole message.
    ChunkPayloadData end = std::move(*removal.last);
    end.user_data = SharedBytes();
    end.tsn = next_tsn++;
    end.beginning_fragment = false;
    end.ending_fragment = true;
    end.abandoned = true;
    end.retransmit = false;
    inflight_queue.push_inflight(std::move(end));
  }
  return {stream_id, static_cast<int64_t>(in_flight + removal.bytes)};
}

void Association::abandon_expired_chunks(Instant now) {
  if (!peer_supports_forward_tsn) return;
  stamp_pending_deadlines(now);
  bool abandoned = false;
  if (inflight_queue.has_deadlines()) {
    std::vector<uint32_t> expired;
    for (uint32_t tsn : inflight_queue.sorted_tsns()) {
      if (is_chunk_expired(tsn, now)) expired.push_back(tsn);
    }
    for (uint32_t tsn : expired) abandoned = abandon_if_expired(tsn, now) || abandoned;
  }
  // A message partly sent: the head of the pending queue is one of its
  // later fragments. (A head that begins a message is the new-data pass's.)
  while (const auto* head = pending_queue.peek()) {
    if (head->beginning_fragment || head->payload_type == PayloadProtocolIdentifier::Dcep || !head->deadline ||
        now < *head->deadline)
      break;
    const uint64_t message_id = head->message_id;
    const auto [stream, bytes] = abandon_message(message_id, head->stream_identifier);
    release_buffered_amount(stream, message_id, bytes);
    abandoned = true;
  }
  if (abandoned) start_timer_if_idle(TimerKind::T3Rtx, now);
}

void Association::drop_expired_pending_head() {
  const auto& head = *pending_queue.peek();
  const uint16_t id = head.stream_identifier;
  const bool ordered = !head.unordered;
  const auto removal = pending_queue.drop_head_message();
  auto it = streams.find(id);
  if (it == streams.end()) return;
  auto& stream = it->second;
  if (ordered) --stream.sequence_number;
  if (removal.bytes == 0) return;
  const uint64_t before = stream.buffered_amount;
  stream.buffered_amount -= std::min(before, removal.bytes);
  if (before > stream.buffered_amount_low && stream.buffered_amount <= stream.buffered_amount_low)
    events.push_back(AssociationEvent::of_stream(StreamEventKind::BufferedAmountLow, id));
}

void Association::update_advanced_peer_ack_point() {
  if (serial_after(cumulative_tsn_ack_point, advanced_peer_ack_point)) advanced_peer_ack_point = cumulative_tsn_ack_point;
  while (const auto* next = inflight_queue.get(advanced_peer_ack_point + 1)) {
    if (!next->abandoned) break;
    ++advanced_peer_ack_point;
  }
}

void Association::gather_outbound_forward_tsn_packets(Instant now, std::vector<std::vector<uint8_t>>& out) {
  if (peer_supports_forward_tsn) {
    const uint32_t before = advanced_peer_ack_point;
    update_advanced_peer_ack_point();
    if (serial_after(advanced_peer_ack_point, before) && serial_after(advanced_peer_ack_point, cumulative_tsn_ack_point))
      send_forward_tsn = true;
  }
  if (!send_forward_tsn) return;
  send_forward_tsn = false;
  // The same point is not repeated within one smoothed round trip.
  const uint64_t quiet_ms = srtt_ms != 0 ? srtt_ms : rto_ms;
  if (last_forward_tsn_at && advanced_peer_ack_point == last_forward_tsn_point &&
      now < *last_forward_tsn_at + std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(quiet_ms, INT64_MAX / 1'000'000))))
    return;
  if (!serial_after(advanced_peer_ack_point, cumulative_tsn_ack_point)) return;
  // The highest skipped SSN of every ordered stream (RFC 3758 section 3.5 C4).
  std::map<uint16_t, uint16_t> skipped;
  for (uint32_t tsn = cumulative_tsn_ack_point + 1; tsn != advanced_peer_ack_point + 1; ++tsn) {
    const auto* chunk = inflight_queue.get(tsn);
    if (!chunk) break;
    if (chunk->unordered) continue;
    auto [at, fresh] = skipped.try_emplace(chunk->stream_identifier, chunk->stream_sequence_number);
    if (!fresh && serial_after(chunk->stream_sequence_number, at->second)) at->second = chunk->stream_sequence_number;
  }
  auto chunk = std::make_unique<ChunkForwardTsn>();
  chunk->new_cumulative_tsn = advanced_peer_ack_point;
  for (const auto& [id, ssn] : skipped) chunk->streams.push_back({id, ssn});
  auto bytes = packet_of(std::move(chunk)).marshal();
  if (!bytes) return;
  out.push_back(std::move(*bytes));
  last_forward_tsn_point = advanced_peer_ack_point;
  last_forward_tsn_at = now;
}

}  // namespace telvo::sctp
