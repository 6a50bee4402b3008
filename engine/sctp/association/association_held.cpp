// Held chunks: received DATA that may not reach its stream yet, because a
// peer reset of the stream waits for earlier data (RFC 6525 section 5.2.2)
// or because the stream is retiring and the chunk belongs to a later
// generation. They are acknowledged like any other chunk and count against
// the receive window, and reach their stream generation by generation.
#include <algorithm>
#include <set>

#include "engine/sctp/association/association.h"
#include "engine/sctp/serial.h"

namespace telvo::sctp {

bool Association::must_hold_chunk(const ChunkPayloadData& chunk) const {
  if (stream_boundaries.contains(chunk.stream_identifier)) return true;
  const auto last_tsn = pending_reset_tsn(chunk.stream_identifier);
  return last_tsn && serial_after(chunk.tsn, *last_tsn);
}

BoundaryWindow Association::boundary_window(uint16_t id, uint32_t tsn) const {
  std::vector<uint32_t> bounds;
  if (auto it = stream_boundaries.find(id); it != stream_boundaries.end())
    bounds.assign(it->second.begin(), it->second.end());
  if (auto last_tsn = pending_reset_tsn(id); last_tsn && (bounds.empty() || bounds.back() != *last_tsn))
    bounds.push_back(*last_tsn);
  if (bounds.empty()) return {};
  // The first boundary is never compared: a TSN at or before it falls in
  // the first window.
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    if (!serial_after(tsn, bounds[i + 1])) return {BoundaryWindow::Kind::Between, bounds[i], bounds[i + 1]};
  }
  return {BoundaryWindow::Kind::After, bounds.back(), 0};
}

std::vector<ChunkPayloadData> Association::collect_window_chunks(uint16_t id, const BoundaryWindow& window) const {
  std::vector<ChunkPayloadData> out;
  for (const auto& [tsn, chunk] : held_chunks) {
    if (chunk.stream_identifier == id && window.contains(tsn)) out.push_back(chunk);
  }
  // TSN order within the generation, across a wrap of the TSN.
  std::ranges::stable_sort(out, {}, [&](const ChunkPayloadData& c) { return c.tsn - window.lower; });
  return out;
}

bool Association::window_takes(const ChunkPayloadData& chunk) const {
  if (receive_window_credit() != 0) return true;
  // A shut window still takes a chunk that fills a gap: it lets the
  // cumulative TSN move and frees the data already waiting above it.
  const auto largest = received_queue.largest_tsn();
  return largest && serial_before(chunk.tsn, *largest);
}

SctpResult<void> Association::hold_data_chunk(const ChunkPayloadData& chunk) {
  if (!window_takes(chunk)) return {};
  const uint16_t id = chunk.stream_identifier;
  const auto window = boundary_window(id, chunk.tsn);
  if (window.kind != BoundaryWindow::Kind::Unbounded) {
    // The generation this chunk opens or extends must stay within the
    // message size limit, as it would in its own stream.
    ReassemblyQueue scratch(id, max_inbound_message_size);
    for (auto& held : collect_window_chunks(id, window)) {
      if (auto pushed = scratch.push(std::move(held)); !pushed) return std::unexpected(pushed.error());
    }
    if (auto pushed = scratch.push(chunk); !pushed) return std::unexpected(pushed.error());
  }
  if (received_queue.push(chunk, peer_cumulative_tsn)) held_chunks.insert_or_assign(chunk.tsn, chunk);
  return {};
}

SctpResult<void> Association::deliver_data_chunk(const ChunkPayloadData& chunk) {
  const uint16_t id = chunk.stream_identifier;
  auto it = streams.find(id);
  if (it == streams.end()) {
    if (!open_stream(id, true)) return {};
    it = streams.find(id);
  }
  auto& queue = it->second.reassembly;
  auto completed = queue.push(chunk);
  if (!completed) return std::unexpected(completed.error());
  events.push_back(AssociationEvent::data_received());
  if (*completed && queue.is_readable()) events.push_back(AssociationEvent::of_stream(StreamEventKind::Readable, id));
  return {};
}

SctpResult<void> Association::deliver_held_chunks() {
  if (held_chunks.empty()) return {};
  std::vector<ChunkPayloadData> ready;
  std::set<uint16_t> touched;
  for (const auto& [tsn, chunk] : held_chunks) {
    if (must_hold_chunk(chunk)) continue;
    ready.push_back(chunk);
    touched.insert(chunk.stream_identifier);
  }
  for (const auto& chunk : ready) {
    if (auto done = deliver_data_chunk(chunk); !done) return done;
    held_chunks.erase(chunk.tsn);
  }
  for (uint16_t id : touched) refresh_stream_readability(id);
  return {};
}

SctpResult<void> Association::release_held_chunk(uint32_t tsn) {
  auto it = held_chunks.find(tsn);
  if (it == held_chunks.end() || must_hold_chunk(it->second)) return {};
  const ChunkPayloadData chunk = it->second;
  if (auto done = deliver_data_chunk(chunk); !done) return done;
  held_chunks.erase(tsn);
  return {};
}

std::optional<uint32_t> Association::current_boundary(uint16_t id) const {
  auto it = stream_boundaries.find(id);
  if (it == stream_boundaries.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

void Association::remove_stream_boundary(uint16_t id, uint32_t boundary) {
  auto it = deferred_skips.find(id);
  if (it == deferred_skips.end()) return;
  std::erase_if(it->second, [boundary](const DeferredSkip& s) { return s.epoch && *s.epoch == boundary; });
  if (it->second.empty()) deferred_skips.erase(it);
}

}  // namespace telvo::sctp
