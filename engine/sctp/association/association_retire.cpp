// Stream retirement and the order in which stream events leave: a stream the
// peer reset while its data was unread retires once that data is read, and
// its `Removed` event waits until then, so the reader sees the old
// generation's last message, then `Removed`, then the new generation.
#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/sctp/association/association.h"

namespace telvo::sctp {

SctpResult<void> Association::retire_stream(uint16_t id) {
  constexpr uint8_t kBoth = AssociationStream::kReadable | AssociationStream::kWritable;
  auto entry = streams.find(id);
  // A generation reopened here keeps what a local close had taken away.
  const uint8_t saved = entry == streams.end() ? kBoth : entry->second.state;
  const auto limit_state = [&] {
    if (auto it = streams.find(id); it != streams.end()) it->second.state &= saved;
  };
  remove_stream(id, false);
  for (;;) {
    auto bounds = stream_boundaries.find(id);
    fatal_unless(bounds != stream_boundaries.end(), "retiring stream must retain a boundary");
    fatal_unless(!bounds->second.empty(), "retiring stream must have a current generation");
    const uint32_t b0 = bounds->second.front();
    bounds->second.pop_front();
    remove_stream_boundary(id, b0);
    count_up(removals_ready, id);
    if (bounds->second.empty()) {
      // The live generation: its chunks no longer need holding.
      stream_boundaries.erase(bounds);
      if (auto done = deliver_held_chunks(); !done) return done;
      limit_state();
      return {};
    }
    const uint32_t b1 = bounds->second.front();
    for (const auto& chunk : collect_window_chunks(id, {BoundaryWindow::Kind::Between, b0, b1})) {
      if (auto done = deliver_data_chunk(chunk); !done) return done;
      held_chunks.erase(chunk.tsn);
    }
    refresh_stream_readability(id);
    limit_state();
    if (auto it = streams.find(id); it != streams.end() && it->second.reassembly.byte_total() != 0) {
      return {};  // this generation retires in turn once it is read empty
    }
    remove_stream(id, false);
    remove_stream_boundary(id, b1);
  }
}

std::optional<AssociationEvent> Association::poll_event() {
  const bool closed = state == AssociationState::Closed;
  // Ids whose `Removed` waits: their later outcome and buffer events wait too.
  std::vector<uint16_t> blocked;
  for (auto it = events.begin(); it != events.end(); ++it) {
    if (it->kind == AssociationEventKind::Stream) {
      const uint16_t id = it->stream.stream_id;
      const bool held = std::ranges::find(blocked, id) != blocked.end();
      bool take = false;
      switch (it->stream.kind) {
        case StreamEventKind::Accepted:
        case StreamEventKind::Readable: take = true; break;
        case StreamEventKind::Removed:
          take = !held && (closed || removals_ready.contains(id));
          if (!take && !held) blocked.push_back(id);
          break;
        case StreamEventKind::ResetDone:
        case StreamEventKind::ResetFailed: take = !held || removals_taken.contains(id); break;
        default: take = !held; break;
      }
      if (!take) continue;
    }
    AssociationEvent event = std::move(*it);
    // Nearly always the first one, which leaves without moving the rest.
    if (it == events.begin()) {
      events.pop_front();
    } else {
      events.erase(it);
    }
    if (event.is_stream(StreamEventKind::Removed)) {
      count_down(removals_ready, event.stream.stream_id);
      if (!closed) count_up(removals_taken, event.stream.stream_id);
    } else if (event.is_stream(StreamEventKind::ResetDone) || event.is_stream(StreamEventKind::ResetFailed)) {
      count_down(removals_taken, event.stream.stream_id);
    }
    return event;
  }
  if (!pending_error) return std::nullopt;
  auto event = AssociationEvent::failed(std::move(*pending_error));
  pending_error.reset();
  return event;
}

}  // namespace telvo::sctp
