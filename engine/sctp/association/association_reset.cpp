// Stream reset (RFC 6525): a local close becomes an outgoing SSN reset
// request once the stream's data is gone; the peer's requests are taken in
// strict sequence and performed once every DATA chunk sent before them has
// arrived; performing one closes the streams and answers with this side's
// own request, so both directions end reset.
#include <algorithm>

#include "engine/sctp/association/association.h"
#include "engine/sctp/chunks/chunk_reconfig.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

// Both directions meet in shared tables: streams_to_reset holds closes without a request,
// reset_requests_sent holds requests until they are settled, and outstanding_reset_rsn marks the
// one that awaits an answer. A local close passes through close_stream, send_reset_request and
// finish_reset_request. A peer request enters at handle_reconfig_param and is tried again by
// perform_ready_peer_resets until process_peer_reset can perform it. closes_awaiting_reset ties
// the two together: performing a peer reset raises a stream's count, and settling this side's own
// request lowers it.
bool lists(const ParamOutgoingResetRequest& request, uint16_t id) {
  return std::ranges::find(request.stream_identifiers, id) != request.stream_identifiers.end();
}

// An empty stream list names every stream (RFC 6525 section 4.1).
bool applies(const ParamOutgoingResetRequest& request, uint16_t id) {
  return request.stream_identifiers.empty() || lists(request, id);
}

ChunkPtr reconfig_of(ParamBox param) {
  auto chunk = std::make_unique<ChunkReconfig>();
  chunk->param_a.emplace(std::move(param));
  return chunk;
}

}  // namespace

bool Association::is_stream_in_reset_request(uint16_t id) const {
  if (std::ranges::find(streams_to_reset, id) != streams_to_reset.end()) return true;
  // An empty stream list matches nothing here, because lists() tests only ids written out; streams
  // closed by such a request are found through closes_awaiting_reset instead.
  return std::ranges::any_of(reset_requests_sent, [id](const auto& entry) { return lists(entry.second, id); });
}

// A failed reset keeps its stream pending until a later one succeeds, and so does each boundary
// whose data is still unread.
bool Association::is_stream_reset_pending(uint16_t id) const {
  return closes_awaiting_reset.contains(id) || failed_reset_streams.contains(id) || stream_boundaries.contains(id) ||
         is_stream_in_reset_request(id);
}

std::optional<uint32_t> Association::pending_reset_tsn(uint16_t id) const {
  if (pending_peer_resets.empty()) return std::nullopt;
  // Looking at the first entry is enough: handle_reconfig_param refuses a new request while
  // another is pending, so the map holds one at most.
  const auto& request = pending_peer_resets.begin()->second;
  if (!applies(request, id)) return std::nullopt;
  return request.sender_last_tsn;
}

void Association::remove_stream(uint16_t id, bool notify) {
  // Extracting keeps the entry alive long enough to read its final statistics; an id that is not
  // in the map adds no such event.
  if (auto entry = streams.extract(id)) events.push_back(AssociationEvent::stream_removed(entry.mapped().statistics()));
  if (!notify) return;
  events.push_back(AssociationEvent::of_stream(StreamEventKind::Removed, id));
  // finish_reset_request lowers this count again when this side's request for the stream is
  // settled.
  count_up(closes_awaiting_reset, id);
  count_up(removals_ready, id);
}

SctpResult<void> Association::close_stream(uint16_t id) {
  auto it = streams.find(id);
  if (it == streams.end()) return fail(SctpError::ErrStreamNotExisted);
  it->second.state &= static_cast<uint8_t>(~AssociationStream::kWritable);
  const bool retiring = stream_boundaries.contains(id);
  // A new request is needed only while the stream is readable and nothing covers it yet. A
  // retiring stream had this side's request made when the peer's reset was performed.
  if ((it->second.state & AssociationStream::kReadable) && !retiring && !is_stream_in_reset_request(id)) {
    if (state != AssociationState::Established) return fail(SctpError::ErrResetPacketInStateNotExist);
    streams_to_reset.push_back(id);
  }
  it->second.state &= static_cast<uint8_t>(~AssociationStream::kReadable);
  if (retiring) {
    // The peer had reset the stream while its data was unread, and the
    // application now gives that data up: every waiting generation is
    // removed at once.
    count_up(removals_ready, id, stream_boundaries.at(id).size());
    stream_boundaries.erase(id);
    for (auto held = held_chunks.begin(); held != held_chunks.end();) {
      if (held->second.stream_identifier != id) {
        ++held;
        continue;
      }
      // The queue is told first, since erasing the entry invalidates the iterator that supplies
      // the TSN.
      received_queue.release_chunk(held->first);
      held = held_chunks.erase(held);
    }
    deferred_skips.erase(id);
    // Events not yet taken would otherwise announce a stream the application has just given up.
    std::erase_if(events, [id](const AssociationEvent& e) {
      return (e.is_stream(StreamEventKind::Accepted) || e.is_stream(StreamEventKind::Readable)) &&
             e.stream.stream_id == id;
    });
    // A fresh queue drops the unread bytes, which then no longer count against the receive buffer.
    it->second.reassembly = ReassemblyQueue(id, max_inbound_message_size);
    if (!is_stream_reset_pending(id)) remove_stream(id, false);
  }
  // Clearing the readable flag can turn a full buffer into a stall, since data on this stream can
  // no longer be read to make room.
  if (is_receive_stalled()) abort_out_of_resource();
  return {};
}

bool Association::stream_has_queued_data(uint16_t id) const {
  return pending_queue.holds_stream(id) || inflight_queue.holds_stream(id);
}

// Only selects: the ids stay in streams_to_reset until send_reset_request removes them. Data in
// flight holds a stream back as much as data still pending.
std::vector<uint16_t> Association::take_resettable_stream_ids() const {
  std::vector<uint16_t> ids;
  for (uint16_t id : streams_to_reset) {
    if (!stream_has_queued_data(id)) ids.push_back(id);
  }
  return ids;
}

void Association::send_reset_request(Instant now, std::vector<std::vector<uint8_t>>& out) {
  if (!outstanding_reset_rsn) {
    // Requests recorded but not yet outstanding already own lower numbers, so no new one is made
    // until they are settled.
    if (!reset_requests_sent.empty() || streams_to_reset.empty()) return;
    auto ids = take_resettable_stream_ids();
    if (ids.empty()) return;
    // Streams with queued data stay listed for a later call: with 1 and 3 listed and data of 3 in
    // flight, this request names 1 and 3 remains.
    std::erase_if(streams_to_reset, [&](uint16_t id) { return std::ranges::find(ids, id) != ids.end(); });
    const uint32_t rsn = next_reconfig_rsn++;
    ParamOutgoingResetRequest request;
    request.reconfig_request_sequence_number = rsn;
    request.reconfig_response_sequence_number = peer_last_rsn.value_or(0);
    // The last TSN assigned so far. The subtraction wraps, so a next_tsn of 0 gives 4294967295.
    request.sender_last_tsn = next_tsn - 1;
    request.stream_identifiers = ids;
    reset_request_streams[rsn] = std::move(ids);
    reset_requests_sent.insert_or_assign(rsn, request);
    Packet packet = packet_of(reconfig_of(request));
    if (auto bytes = packet.marshal()) {
      out.push_back(std::move(*bytes));
      outstanding_reset_rsn = rsn;
    } else {
      control_packets.push_back(std::move(packet));
    }
  } else if (resend_reconfig) {
    // The Reconfig timer expired: the request (or its answer) was lost.
    resend_reconfig = false;
    if (auto stored = reset_requests_sent.find(*outstanding_reset_rsn); stored != reset_requests_sent.end()) {
      // The stored request goes out again under its old number and last TSN, so the peer can
      // recognise it as a repeat.
      if (auto bytes = packet_of(reconfig_of(stored->second)).marshal()) out.push_back(std::move(*bytes));
    }
  }
  if (outstanding_reset_rsn) start_timer_if_idle(TimerKind::Reconfig, now);
}

// Folds every reset the peer has not been sent into one request, or returns null when there is
// none. It changes no table and uses up no number.
ChunkPtr Association::reset_request_for_abort() const {
  std::vector<uint16_t> ids(streams_to_reset.begin(), streams_to_reset.end());
  bool every_stream = false;
  // Requests held back behind the outstanding one never left: the peer has
  // seen none of their numbers, so the first of them is the one it expects.
  std::optional<uint32_t> rsn;
  for (const auto& [n, request] : reset_requests_sent) {
    if (n == outstanding_reset_rsn) continue;
    // With 7 outstanding and 8 and 9 held back, this settles on 8. Serial order keeps the choice
    // right across the wrap, where 4294967295 comes before 0.
    if (!rsn || serial_before(n, *rsn)) rsn = n;
    every_stream = every_stream || request.stream_identifiers.empty();
    ids.insert(ids.end(), request.stream_identifiers.begin(), request.stream_identifiers.end());
  }
  if (ids.empty() && !every_stream) return nullptr;
  ParamOutgoingResetRequest request;
  request.reconfig_request_sequence_number = rsn.value_or(next_reconfig_rsn);
  request.reconfig_response_sequence_number = peer_last_rsn.value_or(0);
  request.sender_last_tsn = next_tsn - 1;
  // If any merged request names every stream, the list stays empty, since writing out ids would
  // narrow it.
  if (!every_stream) {
    std::ranges::sort(ids);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    request.stream_identifiers = std::move(ids);
  }
  return reconfig_of(std::move(request));
}

bool Association::reset_request_must_wait(uint32_t rsn) const {
  // One request is outstanding at a time; a resend of that same request passes this test.
  if (outstanding_reset_rsn && *outstanding_reset_rsn != rsn) return true;
  auto stored = reset_requests_sent.find(rsn);
  if (stored == reset_requests_sent.end()) return false;
  const auto& ids = stored->second.stream_identifiers;
  // A request for every stream waits for both queues to drain, while one with listed ids looks
  // only at their pending data.
  if (ids.empty()) return !pending_queue.empty() || !inflight_queue.empty();
  return std::ranges::any_of(ids, [this](uint16_t id) { return pending_queue.holds_stream(id); });
}

void Association::queue_reconfig_response(uint32_t rsn, ReconfigResult result) {
  queue(reconfig_of(ParamReconfigResponse(rsn, result)));
}

SctpResult<void> Association::handle_reconfig(const ChunkReconfig& chunk) {
  // Streams are reset only on a working association: before the handshake
  // completes and after the close there is nothing to reset, and an answer
  // would arm the Reconfig timer on a record that runs no timers.
  if (state == AssociationState::Closed || state == AssociationState::CookieWait ||
      state == AssociationState::CookieEchoed)
    return {};
  // Answers go straight to the control queue; a failure closes the
  // association, which empties it again.
  if (chunk.param_a) {
    // The first parameter is handled completely before the second, and a failure in it ends the
    // chunk there.
    if (auto done = handle_reconfig_param(**chunk.param_a); !done) return done;
  }
  if (chunk.param_b) return handle_reconfig_param(**chunk.param_b);
  return {};
}

SctpResult<void> Association::handle_reconfig_param(const Param& param) {
  if (const auto* request = param.as_any<ParamOutgoingResetRequest>()) {
    // A peer request also answers this side's request it names.
    finish_reset_request(request->reconfig_response_sequence_number, ResetOutcome::Success);
    const uint32_t n = request->reconfig_request_sequence_number;
    // With 7 performed, a repeated 7 is answered as performed again, 9 is a bad sequence number
    // and 8 is taken. A repeat of a request still pending skips these checks and is simply tried
    // again.
    if (!pending_peer_resets.contains(n)) {
      if (last_performed_peer_rsn && !serial_after(n, *last_performed_peer_rsn)) {
        queue_reconfig_response(n, ReconfigResult::SuccessPerformed);
        return {};
      }
      if (!pending_peer_resets.empty()) {
        queue_reconfig_response(n, ReconfigResult::ErrorRequestAlreadyInProgress);
        return {};
      }
      // The first request ever seen may carry any number, because peer_last_rsn is still empty.
      if (peer_last_rsn && n != *peer_last_rsn + 1) {
        queue_reconfig_response(n, ReconfigResult::ErrorBadSequenceNumber);
        return {};
      }
      peer_last_rsn = n;
      pending_peer_resets.insert_or_assign(n, *request);
    }
    // A copy, because process_peer_reset erases the map entry and goes on reading the request.
    const ParamOutgoingResetRequest stored = pending_peer_resets.at(n);
    if (auto done = process_peer_reset(stored, true); !done) return done;
    // The entry disappears only once the reset is performed; a request still waiting for data must
    // not be recorded as done.
    if (!pending_peer_resets.contains(n)) last_performed_peer_rsn = n;
    return {};
  }
  if (const auto* response = param.as_any<ParamReconfigResponse>()) {
    const uint32_t rsn = response->reconfig_response_sequence_number;
    // Answers to anything but the outstanding request are dropped without an error.
    if (!outstanding_reset_rsn || *outstanding_reset_rsn != rsn) return {};
    switch (response->result) {
      case ReconfigResult::SuccessNop:
      case ReconfigResult::SuccessPerformed: finish_reset_request(rsn, ResetOutcome::Success); break;
      case ReconfigResult::Denied: finish_reset_request(rsn, ResetOutcome::Denied); break;
      case ReconfigResult::InProgress:
        // Still outstanding: the next request step re-arms the timer, whose
        // next expiry asks again without counting towards the limit.
        if (reset_requests_sent.contains(rsn)) {
          resend_reconfig = false;
          timer(TimerKind::Reconfig).deadline.reset();
          timer(TimerKind::Reconfig).skip_next_count = true;
        }
        break;
      default: finish_reset_request(rsn, ResetOutcome::Error); break;
    }
    return {};
  }
  return fail(SctpError::ErrParameterType);
}

SctpResult<void> Association::perform_ready_peer_resets() {
  if (pending_peer_resets.empty()) return {};
  // Performing a request erases it from the map, so the loop walks a copy.
  const auto copies = pending_peer_resets;
  for (const auto& [n, request] : copies) {
    if (auto done = process_peer_reset(request, false); !done) return done;
    if (!pending_peer_resets.contains(n)) last_performed_peer_rsn = n;
  }
  return {};
}

// Performs the request or leaves it pending. answer_in_progress is set only when the peer has just
// asked, so later attempts driven by arriving data do not repeat the InProgress answer.
SctpResult<void> Association::process_peer_reset(const ParamOutgoingResetRequest& request, bool answer_in_progress) {
  const uint32_t n = request.reconfig_request_sequence_number;
  const uint32_t last_tsn = request.sender_last_tsn;
  if (serial_after(last_tsn, peer_cumulative_tsn)) {
    // RFC 6525 section 5.2.2: data sent before the request is still
    // missing; the cumulative TSN advance performs it later.
    if (answer_in_progress) queue_reconfig_response(n, ReconfigResult::InProgress);
    return {};
  }
  std::vector<uint16_t> ids = request.stream_identifiers;
  if (ids.empty()) {
    for (const auto& [id, stream] : streams) ids.push_back(id);
  }
  // A stream named twice must be closed and counted once.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<uint16_t> closed_ids;
  for (uint16_t id : ids) {
    auto it = streams.find(id);
    // Unknown streams are passed over; the request still succeeds, and if none is known no request
    // of this side follows.
    if (it == streams.end()) continue;
    closed_ids.push_back(id);
    const auto retiring = stream_boundaries.find(id);
    const bool unread =
        (it->second.state & AssociationStream::kReadable) && it->second.reassembly.byte_total() != 0;
    if (retiring != stream_boundaries.end() || unread) {
      // The application still has data of this stream to read: the stream
      // retires once it is read empty, and later data waits behind `last_tsn`.
      stream_boundaries[id].push_back(last_tsn);
      if (auto skips = deferred_skips.find(id); skips != deferred_skips.end()) {
        for (auto& skip : skips->second) {
          // A skip without an epoch belongs to the newest data, which this boundary now ends;
          // skips already tagged belong to earlier generations.
          if (!skip.epoch) skip.epoch = last_tsn;
        }
      }
      events.push_back(AssociationEvent::of_stream(StreamEventKind::Removed, id));
      count_up(closes_awaiting_reset, id);
    } else {
      deferred_skips.erase(id);
      remove_stream(id, true);
    }
  }
  pending_peer_resets.erase(n);
  if (!closed_ids.empty()) {
    // The request built below covers these streams, so a local close still waiting must not ask a
    // second time.
    std::erase_if(streams_to_reset,
                  [&](uint16_t id) { return std::ranges::find(closed_ids, id) != closed_ids.end(); });
    const uint32_t rsn = next_reconfig_rsn++;
    ParamOutgoingResetRequest own;
    own.reconfig_request_sequence_number = rsn;
    own.reconfig_response_sequence_number = n;
    own.sender_last_tsn = next_tsn - 1;
    // An empty list is answered with an empty list. The ids really closed are kept in
    // reset_request_streams, and must be copied here before the move below empties them.
    if (!request.stream_identifiers.empty()) own.stream_identifiers = closed_ids;
    reset_request_streams[rsn] = std::move(closed_ids);
    reset_requests_sent.insert_or_assign(rsn, own);
    queue(reconfig_of(std::move(own)));
  }
  // Held chunks get their chance once the boundaries are updated and the request is no longer
  // pending; a failure here returns before success is reported.
  if (auto done = deliver_held_chunks(); !done) return done;
  queue_reconfig_response(n, ReconfigResult::SuccessPerformed);
  return {};
}

void Association::finish_reset_request(uint32_t rsn, ResetOutcome outcome) {
  if (!outstanding_reset_rsn || *outstanding_reset_rsn != rsn) return;
  std::vector<uint16_t> ids;
  if (auto sent = reset_requests_sent.find(rsn); sent != reset_requests_sent.end()) {
    ids = sent->second.stream_identifiers;
    // Erased before the streams are examined, or is_stream_reset_pending would still find this
    // very request.
    reset_requests_sent.erase(sent);
  }
  if (auto listed = reset_request_streams.find(rsn); listed != reset_request_streams.end()) {
    // The recorded ids take precedence, since the request's own list is empty when it named every
    // stream.
    ids = std::move(listed->second);
    reset_request_streams.erase(listed);
  }
  outstanding_reset_rsn.reset();
  resend_reconfig = false;
  stop_timer(TimerKind::Reconfig);
  for (uint16_t id : ids) {
    if (outcome != ResetOutcome::Success) {
      count_down(closes_awaiting_reset, id);
      // The stream stays marked as pending until a later reset of it succeeds.
      failed_reset_streams.insert(id);
      events.push_back(AssociationEvent::reset_failed(id, static_cast<uint8_t>(outcome)));
      continue;
    }
    const bool counted = count_down(closes_awaiting_reset, id);
    failed_reset_streams.erase(id);
    // With another close or boundary still open, the stream is left as it is for the request that
    // settles last.
    if (!is_stream_reset_pending(id)) {
      auto it = streams.find(id);
      // Removal needs a counted close and an application that has stopped reading; a stream still
      // readable is kept for reuse.
      if (counted && it != streams.end() && !(it->second.state & AssociationStream::kReadable)) {
        remove_stream(id, false);
      } else if (it != streams.end()) {
        // This direction starts again from SSN 0 (RFC 6525 section 5.1.2).
        it->second.sequence_number = 0;
      }
    }
    // Without a counted close, as when this side's request is answered before the peer resets its
    // own direction, no completion is announced.
    if (counted) events.push_back(AssociationEvent::of_stream(StreamEventKind::ResetDone, id));
  }
}

}  // namespace telvo::sctp
