/*
 * Keeps received packets in sequence order, groups them into frames and hands the frames out one
 * at a time. push() inserts a packet and marks the segment list stale, and the reading methods
 * rebuild it first. pop() repeats round(), which waits for missing packets, gives up on late ones,
 * or builds a frame and judges its continuity. position_ and position_seq_ record how far removal
 * has come and so decide what is late or contiguous. The free functions at the end create buffers
 * by payload type and rid, and find their earliest deadline.
 */
#include "engine/media/streams/depacketizing_buffer.h"

#include <algorithm>
#include <limits>

#include "engine/common/fatal.h"
#include "engine/media/session/payload_lookup.h"

namespace telvo::media {

namespace {

// A 64-bit media time multiplied by a clock rate can exceed 64 bits.
__extension__ typedef unsigned __int128 Wide;

// Compares two media times at the larger of their clock rates.
int compare_times(const MediaTime& a, const MediaTime& b) {
  const Wide rate = std::max(a.frequency.hz, b.frequency.hz);
  // 96000 at 48000 Hz scales to 180000 at 90000 Hz and compares equal to it. A time with frequency
  // 0 is used unscaled, which avoids a division by zero.
  const Wide x = a.frequency.hz == 0 ? Wide{a.value} : Wide{a.value} * rate / a.frequency.hz;
  const Wide y = b.frequency.hz == 0 ? Wide{b.value} : Wide{b.value} * rate / b.frequency.hz;
  return x < y ? -1 : (x > y ? 1 : 0);
}

OptInstant add_checked(Instant at, Duration d) {
  // A deadline beyond the clock's range becomes none, which give_up_due() reads as never due,
  // instead of overflowing.
  if (d.count() > 0 && at.nanos() > std::numeric_limits<int64_t>::max() - d.count()) return std::nullopt;
  return at + d;
}

}  // namespace

size_t DepacketizingBuffer::reorder_limit_of(sdp::Codec codec, size_t audio_limit, size_t video_limit) {
  // With limit 0 the reordering wait in round() never applies, since no segment count is below 0,
  // and push() skips its check for late packets.
  if (codec == sdp::Codec::TelephoneEvent) return 0;
  return sdp::is_audio(codec) ? audio_limit : video_limit;
}

DepacketizingBuffer::DepacketizingBuffer(const sdp::PayloadParams& params, size_t reorder_limit)
    : DepacketizingBuffer(Depacketizer::make(params), reorder_limit) {}

DepacketizingBuffer::DepacketizingBuffer(Depacketizer depacketizer, size_t reorder_limit)
    : depacketizer_(std::move(depacketizer)), reorder_limit_(reorder_limit) {
  const auto& k = depacketizer_.kind();
  // Only VP8 and VP9 frames go through track_continuity(); for every other codec the sequence
  // numbers alone decide.
  tracker_kind_ = std::holds_alternative<Vp8Depacketizer>(k)   ? Tracker::Vp8
                  : std::holds_alternative<Vp9Depacketizer>(k) ? Tracker::Vp9
                                                               : Tracker::None;
}

void DepacketizingBuffer::push(ReceivedPacket packet, StartFlag start) {
  // Anything at or before the last removed packet is too late to join a frame. Until something has
  // been removed there is no such bound.
  if (position_ != Position::Nothing && reorder_limit_ != 0 && packet.seq <= position_seq_) return;
  if (compare_times(packet.time, latest_time_) > 0) latest_time_ = packet.time;
  auto at = std::lower_bound(entries_.begin(), entries_.end(), packet.seq,
                             [](const Entry& e, SeqNo n) { return e.seq < n; });
  if (at != entries_.end() && at->seq == packet.seq) return;
  // A full buffer gives up its front entry. That shifts every position, so the segments must be
  // rebuilt and the insertion point found again.
  if (entries_.size() >= kMaxEntries) {
    const bool at_front = at == entries_.begin();
    entries_.pop_front();
    cached_.reset();
    dirty_ = true;
    at = at_front ? entries_.begin()
                  : std::lower_bound(entries_.begin(), entries_.end(), packet.seq,
                                     [](const Entry& e, SeqNo n) { return e.seq < n; });
  }
  Entry entry{.header = std::move(packet.header),
              .seq = packet.seq,
              .time = packet.time,
              .arrival = packet.arrival,
              .payload = std::move(packet.payload),
              .sender_info = packet.sender_info};
  if (start == StartFlag::Detect) {
    entry.start = depacketizer_.is_start(entry.payload);
    entry.end = depacketizer_.is_end(entry.header.marker, entry.payload);
  } else {
    entry.start = start == StartFlag::Yes;
  }
  // A packet that lands at or before the cached frame's end may change which packets make up that
  // frame, so the built copy is discarded.
  if (cached_ && entry.seq <= cached_->last) cached_.reset();
  entries_.insert(at, std::move(entry));
  dirty_ = true;
}

// Lists the runs that begin at a start packet and continue without a sequence gap at one media
// time. A run closes at its end packet or just before a packet with another time. A gap discards
// it, and a run still open after the last entry is not listed.
void DepacketizingBuffer::update_segments() {
  if (!dirty_) return;
  dirty_ = false;
  segments_.clear();
  index_base_ = 0;
  struct Open {
    size_t first;
    MediaTime time;
    uint64_t offset;
    Instant earliest;
  };
  std::optional<Open> open;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    bool inside = false;
    if (open) {
      // Sequence number minus position is constant in a gapless run: a start at position 3 with
      // number 103 gives offset 100, so position 4 must hold 104.
      if (e.seq.value == i + open->offset) {
        if (compare_times(e.time, open->time) == 0) {
          inside = true;
        } else {
          segments_.push_back({open->first, i - 1, open->earliest});
          open.reset();
        }
      } else {
        open.reset();
      }
    }
    // This also sees the entry that has just closed or broken the previous run, so one packet can
    // end a run and open the next.
    if (!open && e.start) {
      open = Open{i, e.time, e.seq.value - i, e.arrival};
      inside = true;
    }
    if (inside) {
      open->earliest = std::min(open->earliest, e.arrival);
      if (e.end) {
        segments_.push_back({open->first, i, open->earliest});
        open.reset();
      }
    }
  }
}

// Segments hold indices counted from the last rebuild, so removing entries at the front only
// raises index_base_. After 3 removals, index 5 is at position 2.
size_t DepacketizingBuffer::position_of(size_t absolute) const {
  fatal_unless(absolute >= index_base_ && absolute - index_base_ < entries_.size(), "Out of bounds access");
  return absolute - index_base_;
}

// Finds packets stuck ahead of the first segment, such as a frame whose start is missing. It skips
// leading padding, then gathers the entries that share the next one's time; end is exclusive.
std::optional<DepacketizingBuffer::WaitingHead> DepacketizingBuffer::waiting_head() const {
  size_t j = 0;
  while (j < entries_.size() && entries_[j].is_padding()) ++j;
  const size_t limit = segments_.empty() ? entries_.size() : position_of(segments_.front().first);
  if (j >= limit) return std::nullopt;
  WaitingHead head{j, entries_[j].arrival};
  while (head.end < limit && compare_times(entries_[head.end].time, entries_[j].time) == 0) {
    head.earliest = std::min(head.earliest, entries_[head.end].arrival);
    ++head.end;
  }
  return head;
}

bool DepacketizingBuffer::is_contiguous_up_to(size_t index) const {
  fatal_unless(index < entries_.size(), "entry for start index");
  if (position_ == Position::Nothing) return true;
  // Only padding may lie between the last removed packet and this one, and no number may be
  // missing. After 10, padding 11 followed by a frame at 12 is contiguous; without 11 it is not.
  uint64_t expected = position_seq_.value + 1;
  for (size_t i = 0; i < index; ++i, ++expected) {
    if (entries_[i].seq.value != expected || !entries_[i].is_padding()) return false;
  }
  return entries_[index].seq.value == expected;
}

OptInstant DepacketizingBuffer::first_segment_arrival() {
  update_segments();
  if (segments_.empty()) return std::nullopt;
  return segments_.front().earliest;
}

OptInstant DepacketizingBuffer::deadline(std::optional<Duration> hold_back) {
  update_segments();
  // An explicit give-up setting overrides hold_back. Once remove_frame() has cleared its time,
  // this returns none.
  if (give_up_set_) return give_up_at_;
  if (!hold_back) return std::nullopt;
  if (auto head = waiting_head()) return add_checked(head->earliest, *hold_back);
  if (segments_.empty()) return std::nullopt;
  const Segment& s = segments_.front();
  const size_t first = position_of(s.first);
  const size_t last = position_of(s.last);
  // These are the conditions under which round() holds a segment back, and the two must stay in
  // step: otherwise a caller would wake too early or miss the moment to give up.
  const bool waits = !entries_[last].end || ((position_ == Position::Skipped || !is_contiguous_up_to(first)) &&
                                             segments_.size() < reorder_limit_);
  return waits ? add_checked(s.earliest, *hold_back) : std::nullopt;
}

bool DepacketizingBuffer::give_up_due(Instant now, Instant first_arrival, std::optional<Duration> hold_back) const {
  if (give_up_set_) return give_up_at_ && now >= *give_up_at_;
  if (!hold_back) return false;
  const OptInstant at = add_checked(first_arrival, *hold_back);
  return at && now >= *at;
}

// A round may remove packets without producing a result, so while holding back it is repeated. The
// loop ends because each repeat requires that the previous round removed something. With neither
// hold_back nor a give-up setting, one call runs one round.
PopResult DepacketizingBuffer::pop(Instant now, std::optional<Duration> hold_back) {
  for (;;) {
    Round r = round(now, hold_back);
    if (r.result) return std::move(r.result);
    if (!r.removed || !(hold_back || give_up_set_)) return std::nullopt;
  }
}

DepacketizingBuffer::Round DepacketizingBuffer::round(Instant now, std::optional<Duration> hold_back) {
  update_segments();
  const bool holds_back = hold_back || give_up_set_;
  if (holds_back) {
    if (auto head = waiting_head()) {
      // Until these packets are due, nothing behind them is released, even a complete frame, which
      // keeps the output in order.
      if (!give_up_due(now, head->earliest, hold_back)) return {};
      const SeqNo last = entries_[head->end - 1].seq;
      remove_front(head->end);
      // Skipped keeps the next frame built from being reported as contiguous, even if its sequence
      // number follows directly.
      position_ = Position::Skipped;
      position_seq_ = last;
      cached_.reset();
      dirty_ = true;
      return {.result = std::nullopt, .removed = true};
    }
  }
  if (segments_.empty()) return {.result = std::nullopt, .removed = prune_padding()};
  const Segment s = segments_.front();
  const size_t first = position_of(s.first);
  const size_t last = position_of(s.last);
  const bool due = give_up_due(now, s.earliest, hold_back);
  // This segment was closed by a change of time and its end was never seen. While holding back it
  // waits until due and is then dropped whole.
  if (holds_back && !entries_[last].end) {
    if (!due) return {};
    remove_frame(last, Position::Skipped);
    return {.result = std::nullopt, .removed = true};
  }
  const bool seq_contiguous = position_ != Position::Skipped && is_contiguous_up_to(first);
  // A gap is tolerated until enough segments are queued or the time is up. With limit 3, the first
  // frame waits while one or two segments are present and goes out once there are three.
  const bool waiting = !seq_contiguous && segments_.size() < reorder_limit_ && !due;
  if (waiting && tracker_kind_ != Tracker::None) return {.result = std::nullopt, .removed = prune_padding()};

  DepacketizedFrame frame;
  // The cached frame is reused only if the segment still has the same first and last sequence
  // numbers.
  if (cached_ && cached_->first == entries_[first].seq && cached_->last == entries_[last].seq) {
    frame = std::move(cached_->frame);
    cached_.reset();
  } else {
    cached_.reset();
    auto built = build(first, last);
    if (!built) {
      remove_frame(last, Position::Emitted);
      return {.result = std::unexpected(built.error()), .removed = true};
    }
    frame = std::move(*built);
  }
  // Without a tracker, the frame is built even while it waits, so a payload error surfaces at
  // once; caching it saves building it again.
  if (waiting) {
    cached_ = CachedFrame{entries_[first].seq, entries_[last].seq, std::move(frame)};
    return {.result = std::nullopt, .removed = prune_padding()};
  }

  bool codec_contiguous = seq_contiguous;
  if (tracker_kind_ != Tracker::None) {
    auto tracked = track_continuity(frame.extra, seq_contiguous);
    if (!tracked) {
      // The tracker rejected this frame, so it is dropped silently. A Skipped position is kept, so
      // the earlier loss still counts against the next frame.
      remove_frame(last, position_ == Position::Nothing ? Position::Emitted : position_);
      return {.result = std::nullopt, .removed = true};
    }
    codec_contiguous = *tracked;
  }
  frame.contiguous = codec_contiguous && position_ != Position::Skipped;

  Entry& head = entries_[first];
  // One packet can carry several 4-byte events, and each round emits one. The entry stays at the
  // front with its offset moved on and its time advanced by the event's duration: an event at 1000
  // lasting 160 puts the next at 1160. Clearing the marker leaves it on the first event only.
  if (std::holds_alternative<TelephoneEventDepacketizer>(depacketizer_.kind()) && head.tail().size() > 4) {
    const auto t = head.tail();
    const uint16_t duration = static_cast<uint16_t>((t[2] << 8) | t[3]);
    head.offset += 4;
    head.time.value += duration;
    head.header.marker = false;
    dirty_ = true;
  } else {
    remove_frame(last, Position::Emitted);
  }
  return {.result = std::move(frame), .removed = true};
}

std::expected<DepacketizedFrame, PacketError> DepacketizingBuffer::build(size_t first, size_t last) {
  DepacketizedFrame frame;
  frame.time = entries_[first].time;
  frame.first_arrival = entries_[first].arrival;
  size_t payload_bytes = 0;
  for (size_t i = first; i <= last; ++i) payload_bytes += entries_[i].tail().size();
  frame.data.reserve(depacketizer_.output_size(payload_bytes));
  frame.packets.reserve(last - first + 1);
  for (size_t i = first; i <= last; ++i) {
    const Entry& e = entries_[i];
    if (auto done = depacketizer_.depacketize(e.tail(), frame.data, frame.extra); !done) {
      return std::unexpected(done.error());
    }
    frame.packets.push_back({e.header, e.seq, e.time, e.arrival, e.sender_info});
  }
  return frame;
}

// Judges VP8 and VP9 continuity by picture id and base-layer counter. None means the frame must be
// dropped; otherwise the value says whether it follows on from the last kept frame. Frames lacking
// either number fall back to sequence continuity.
std::optional<bool> DepacketizingBuffer::track_continuity(const CodecExtra& extra, bool seq_contiguous) {
  std::optional<uint64_t> picture_id, tl0;
  uint8_t tid = 0;
  bool keyframe = false, layered = true;
  if (const auto* vp8 = std::get_if<Vp8Extra>(&extra)) {
    picture_id = vp8->picture_id;
    tl0 = vp8->tl0_pic_idx;
    tid = vp8->layer_index;
    keyframe = vp8->is_keyframe;
  } else if (const auto* vp9 = std::get_if<Vp9Extra>(&extra)) {
    picture_id = vp9->picture_id;
    tl0 = vp9->tl0_pic_idx;
    layered = vp9->temporal_id.has_value();
    tid = vp9->temporal_id.value_or(0);
    keyframe = vp9->is_keyframe;
  }
  if (!picture_id || !tl0) return seq_contiguous;
  if (!last_picture_id_ || !last_tl0_) {
    last_picture_id_ = picture_id;
    last_tl0_ = tl0;
    return true;
  }
  // The picture id went back or repeated. Only a keyframe may restart the tracking, and it is
  // reported as a break.
  if (*picture_id <= *last_picture_id_) {
    if (!keyframe) return std::nullopt;
    last_picture_id_ = picture_id;
    last_tl0_ = tl0;
    return false;
  }
  // A base-layer frame is always kept, and only the base-layer counter must advance by one. Its
  // picture id may jump, because dropped upper-layer frames use up ids.
  if (layered && tid == 0) {
    const bool follows = *tl0 == *last_tl0_ + 1;
    last_picture_id_ = picture_id;
    last_tl0_ = tl0;
    return follows;
  }
  // Other frames must directly follow the last kept one. After picture 10 with counter 4, picture
  // 11 with counter 4 passes but 12 is dropped, leaving the state as it was.
  if (*tl0 == *last_tl0_ && *picture_id == *last_picture_id_ + 1) {
    last_picture_id_ = picture_id;
    return true;
  }
  return std::nullopt;
}

void DepacketizingBuffer::remove_front(size_t count) {
  // Checked before the erase, while the last entry to be removed can still be read.
  if (cached_ && count > 0 && cached_->first <= entries_[count - 1].seq) cached_.reset();
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(count));
  index_base_ += count;
  while (!segments_.empty() && segments_.front().first < index_base_) segments_.pop_front();
}

void DepacketizingBuffer::remove_frame(size_t last, Position position) {
  const Entry& e = entries_[last];
  position_seq_ = e.seq;
  position_ = position;
  // Removing a frame whose end was seen uses up the give-up time. This must come before
  // remove_front(), which destroys the entry behind the reference.
  if (e.end) give_up_at_.reset();
  remove_front(last + 1);
}

// Limits how much padding piles up. Padding at the front goes first once the buffer exceeds the
// reorder limit, and then the oldest padding goes until no more than the limit remains.
bool DepacketizingBuffer::prune_padding() {
  bool removed = false;
  if (position_ != Position::Nothing) {
    while (entries_.size() > reorder_limit_ && !entries_.empty() && entries_.front().is_padding()) {
      // Padding that directly follows the last position moves it forward, so the next frame still
      // counts as contiguous after the padding is gone.
      if (entries_.front().seq.value == position_seq_.value + 1) position_seq_ = entries_.front().seq;
      remove_front(1);
      removed = true;
    }
  }
  size_t padding = static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.is_padding(); }));
  while (padding > reorder_limit_) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.is_padding(); });
    if (it == entries_.begin()) {
      remove_front(1);
    } else {
      if (cached_ && it->seq <= cached_->last) cached_.reset();
      entries_.erase(it);
      // Erasing from the middle shifts later positions in a way index_base_ cannot express, so a
      // rebuild is needed.
      dirty_ = true;
    }
    --padding;
    removed = true;
  }
  return removed;
}

// Buffers are created on the first packet of each payload type and rid pair, and the reorder limit
// is fixed then; later calls with other limits do not change it. Packets of unknown payload types
// or codecs are discarded.
void route_to_depacketizer(DepacketizingBuffers& buffers, bool receives, const std::optional<Rid>& rid,
                           ReceivedPacket packet, size_t audio_limit, size_t video_limit,
                           std::span<const sdp::PayloadParams> params) {
  if (!receives) return;
  const Pt pt = packet.header.payload_type;
  auto it = buffers.find({pt, rid});
  if (it == buffers.end()) {
    // RTX and RED are unwrapped before here; only a payload type of its own
    // codec gets a buffer.
    const sdp::PayloadParams* p = find_payload_params(params, pt);
    if (!p || p->pt != pt || p->codec == sdp::Codec::Unknown) return;
    const size_t limit = DepacketizingBuffer::reorder_limit_of(p->codec, audio_limit, video_limit);
    it = buffers.emplace(std::pair{pt, rid}, DepacketizingBuffer(*p, limit)).first;
  }
  it->second.push(std::move(packet), StartFlag::Detect);
}

// The buffers are not const because deadline() may rebuild their segments. Those without a
// deadline are passed over, and the result is none if no buffer has one.
OptInstant earliest_depacketize_deadline(DepacketizingBuffers& buffers, std::optional<Duration> hold_back) {
  OptInstant earliest;
  for (auto& [key, buffer] : buffers) {
    const OptInstant d = buffer.deadline(hold_back);
    if (d && (!earliest || *d < *earliest)) earliest = d;
  }
  return earliest;
}

}  // namespace telvo::media
