// Deferred FORWARD-TSN skips (RFC 3758 section 3.6 on a retiring stream): a
// skip that concerns a generation still waiting in the held table is kept
// until that generation reaches the stream, and is then applied only as far
// as the stream's queue shows the skipped range has been passed.
#include <algorithm>
#include <set>

#include "engine/sctp/association/association.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {
namespace {

void apply_skip(ReassemblyQueue& queue, const DeferredSkip& skip) {
  if (skip.unordered) {
    queue.skip_unordered_up_to(skip.tsn);
  } else {
    queue.skip_ordered_guarded(skip.ssn, skip.tsn);
  }
}

bool settled_by(const ReassembledMessage& m, uint32_t tsn) {
  if (!m.is_complete()) return m.fragment_run_is_dead(tsn);
  return std::ranges::none_of(m.fragments, [tsn](const auto& f) { return serial_after(f.tsn, tsn); });
}

// What a deferred ordered skip may do to `queue` now; none while the queue
// does not show yet that the skipped range has been passed. `done` tells
// whether the action completes the record.
std::optional<DeferredSkip> ordered_action(const ReassemblyQueue& queue, const DeferredSkip& skip,
                                           uint32_t cumulative_tsn, bool& done) {
  const uint16_t next = queue.next_ssn();
  done = true;
  if (serial_after(next, skip.ssn)) return skip;
  const auto& ordered = queue.ordered();
  auto named = std::ranges::find(ordered, skip.ssn, &ReassembledMessage::ssn);
  if (named != ordered.end() && (skip.ssn == next || settled_by(*named, skip.tsn))) return skip;
  // The data from the skip's SSN on starts at or below the cumulative TSN.
  std::optional<uint32_t> first_tsn;
  for (const auto& m : ordered) {
    if (serial_before(m.ssn, skip.ssn)) continue;
    for (const auto& f : m.fragments) {
      if (!first_tsn || serial_before(f.tsn, *first_tsn)) first_tsn = f.tsn;
    }
  }
  if (first_tsn && !serial_after(*first_tsn, cumulative_tsn)) return skip;
  // Otherwise move over the settled messages below the skip's SSN only.
  done = false;
  std::optional<uint16_t> last_settled;
  for (const auto& m : ordered) {
    if (serial_before(m.ssn, next) || !serial_before(m.ssn, skip.ssn)) continue;
    const bool settled = settled_by(m, skip.tsn) ||
                         (!m.fragments.empty() && !serial_after(m.fragments.front().tsn, cumulative_tsn));
    if (settled && (!last_settled || serial_after(m.ssn, *last_settled))) last_settled = m.ssn;
  }
  if (!last_settled) return std::nullopt;
  DeferredSkip partial = skip;
  partial.ssn = *last_settled;
  return partial;
}

}  // namespace

bool Association::skip_applies_now(uint16_t id) const {
  const auto boundary = current_boundary(id);
  if (!boundary) return true;
  const auto last_tsn = pending_reset_tsn(id);
  return last_tsn && *last_tsn == *boundary;
}

void Association::defer_skip(uint16_t id, const DeferredSkip& skip) {
  auto& records = deferred_skips[id];
  auto same = std::ranges::find_if(records, [&](const DeferredSkip& r) {
    if (r.unordered != skip.unordered || r.epoch != skip.epoch) return false;
    return skip.unordered || r.ssn == skip.ssn || (skip.epoch && serial_before(r.ssn, skip.ssn));
  });
  if (same == records.end()) {
    records.push_back(skip);
    prune_held_chunks_for_skip(id, skip);
    return;
  }
  if (!skip.unordered && serial_before(same->ssn, skip.ssn)) same->ssn = skip.ssn;
  if (serial_before(same->tsn, skip.tsn)) same->tsn = skip.tsn;
  prune_held_chunks_for_skip(id, *same);
}

void Association::prune_held_chunks_for_skip(uint16_t id, DeferredSkip skip) {
  std::vector<ChunkPayloadData> selected;
  uint32_t lower = 0;
  for (const auto& [tsn, chunk] : held_chunks) {
    if (chunk.stream_identifier != id) continue;
    const auto window = boundary_window(id, tsn);
    const bool belongs = (window.kind == BoundaryWindow::Kind::After && !skip.epoch) ||
                         (window.kind == BoundaryWindow::Kind::Between && skip.epoch && *skip.epoch == window.upper);
    if (!belongs) continue;
    selected.push_back(chunk);
    lower = window.lower;
  }
  if (selected.empty()) return;
  std::ranges::stable_sort(selected, {}, [lower](const ChunkPayloadData& c) { return c.tsn - lower; });
  std::set<uint32_t> candidates;
  ReassemblyQueue scratch(id, max_inbound_message_size);
  for (auto& chunk : selected) {
    candidates.insert(chunk.tsn);
    if (!scratch.push(std::move(chunk))) return;  // leaves the held table as it is
  }
  apply_skip(scratch, skip);
  const auto kept = scratch.chunk_tsns();
  for (uint32_t tsn : candidates) {
    if (std::ranges::find(kept, tsn) == kept.end()) held_chunks.erase(tsn);
  }
}

void Association::refresh_stream_readability(uint16_t id) {
  // Every DATA chunk comes here: the common case of no records ends first.
  auto records = deferred_skips.find(id);
  if (records == deferred_skips.end()) return;
  auto stream = streams.find(id);
  if (stream == streams.end()) return;
  const auto epoch = current_boundary(id);
  auto& queue = stream->second.reassembly;
  std::vector<DeferredSkip> actions;
  std::vector<bool> done(records->second.size(), false);
  for (size_t i = 0; i < records->second.size(); ++i) {
    const auto& record = records->second[i];
    if (record.epoch != epoch) continue;
    if (record.unordered) {
      actions.push_back(record);
      done[i] = true;
      continue;
    }
    bool complete = false;
    if (auto action = ordered_action(queue, record, peer_cumulative_tsn, complete)) {
      actions.push_back(*action);
      done[i] = complete;
    }
  }
  if (actions.empty()) return;
  std::deque<DeferredSkip> kept;
  for (size_t i = 0; i < done.size(); ++i) {
    if (!done[i]) kept.push_back(records->second[i]);
  }
  if (kept.empty()) {
    deferred_skips.erase(records);
  } else {
    records->second = std::move(kept);
  }
  const bool was_readable = queue.is_readable();
  for (const auto& action : actions) apply_skip(queue, action);
  if (!was_readable && queue.is_readable()) events.push_back(AssociationEvent::of_stream(StreamEventKind::Readable, id));
}

}  // namespace telvo::sctp
