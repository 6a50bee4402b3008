#pragma once
// Collects the received RTP packets of one payload type and rid in
// sequence order until they form frames, and decides how long to wait for
// packets that are missing.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/seq.h"
#include "engine/common/shared_bytes.h"
#include "engine/common/time.h"
#include "engine/media/codec/codec_frame.h"
#include "engine/media/codec/depacketizer.h"
#include "engine/media/codec/packet_error.h"
#include "engine/media/rtcp/rtcp_reports.h"
#include "engine/media/rtp/rtp_header.h"

namespace telvo::media {

// A received packet as the buffer takes it: header, extended sequence
// number, media time, arrival and the payload after the RTP header.
struct ReceivedPacket {
  RtpHeader header;
  SeqNo seq;
  MediaTime time;
  Instant arrival;
  SharedBytes payload;
  // The stream's latest sender report when the packet arrived, so that its
  // RTP time can be placed on the sender's wall clock.
  std::optional<SenderInfo> sender_info;
};

// Whether a pushed packet starts a frame: told by the caller, or detected
// from the payload by the codec.
enum class StartFlag : uint8_t { No, Yes, Detect };

// One packet a frame was built from.
struct FramePacket {
  RtpHeader header;
  SeqNo seq;
  MediaTime time;
  Instant arrival;
  std::optional<SenderInfo> sender_info;
};

// A frame handed out of the buffer.
struct DepacketizedFrame {
  MediaTime time;
  Instant first_arrival;
  std::vector<uint8_t> data;
  std::vector<FramePacket> packets;
  // The frame directly follows the one emitted before it.
  bool contiguous = false;
  CodecExtra extra;
};

// What one pop gives: nothing, a frame, or the error of a frame that could
// not be depacketized (its packets are gone).
using PopResult = std::optional<std::expected<DepacketizedFrame, PacketError>>;

class DepacketizingBuffer {
 public:
  static constexpr size_t kMaxEntries = 4096;

  // One buffered packet.
  struct Entry {
    RtpHeader header;
    SeqNo seq;
    MediaTime time;
    Instant arrival;
    SharedBytes payload;
    std::optional<SenderInfo> sender_info;
    size_t offset = 0;
    bool start = false;
    bool end = false;
    // The payload bytes not yet handed out.
    std::span<const uint8_t> tail() const { return payload.span().subspan(offset); }
    // Carries nothing of a frame (RTP padding or keep-alive).
    bool is_padding() const { return tail().empty() && !start && !end; }
  };

  // Where the buffer stands towards its output.
  enum class Position : uint8_t { Nothing, Emitted, Skipped };

  // A buffer for `params`' codec; `reorder_limit` is the number of complete
  // frames after which a non-contiguous first frame goes out anyway (0
  // keeps late packets too).
  DepacketizingBuffer(const sdp::PayloadParams& params, size_t reorder_limit);
  // The reorder limit of a buffer for `codec`: the audio or the video
  // limit, and 0 (keep late packets) for telephone events.
  static size_t reorder_limit_of(sdp::Codec codec, size_t audio_limit, size_t video_limit);
  // A buffer over a depacketizer the application installed.
  DepacketizingBuffer(Depacketizer depacketizer, size_t reorder_limit);

  // Puts one packet in order; late, duplicate packets are dropped, and a
  // full buffer loses its oldest entry.
  void push(ReceivedPacket packet, StartFlag start);

  // When pop must run again, or none.
  OptInstant deadline(std::optional<Duration> hold_back);

  // The next frame that is ready at `now`, its error, or nothing.
  PopResult pop(Instant now, std::optional<Duration> hold_back);

  // Stores the give-up deadline that replaces the hold-back rule.
  void set_give_up_deadline(OptInstant at) {
    give_up_set_ = true;
    give_up_at_ = at;
  }
  // The arrival of the first complete-or-not frame segment that has a
  // start, for whoever sets the give-up deadline.
  OptInstant first_segment_arrival();

  // Whether the entry at `index` follows the last position with nothing but
  // padding in between.
  bool is_contiguous_up_to(size_t index) const;

  size_t size() const { return entries_.size(); }
  const std::deque<Entry>& entries() const { return entries_; }
  Position position() const { return position_; }
  SeqNo position_seq() const { return position_seq_; }
  const MediaTime& latest_time() const { return latest_time_; }

 private:
  enum class Tracker : uint8_t { None, Vp8, Vp9 };
  struct Segment {
    size_t first;  // absolute index: position plus the index base
    size_t last;
    Instant earliest;
  };
  struct CachedFrame {
    SeqNo first;
    SeqNo last;
    DepacketizedFrame frame;
  };
  // The outcome of one round of pop.
  struct Round {
    PopResult result;
    bool removed = false;
  };
  struct WaitingHead {
    size_t end;  // one past its last entry
    Instant earliest;
  };

  void update_segments();
  std::optional<WaitingHead> waiting_head() const;
  Round round(Instant now, std::optional<Duration> hold_back);
  bool give_up_due(Instant now, Instant first_arrival, std::optional<Duration> hold_back) const;
  std::expected<DepacketizedFrame, PacketError> build(size_t first, size_t last);
  // Codec contiguity of a delivered VP8/VP9 frame; none drops the frame.
  std::optional<bool> track_continuity(const CodecExtra& extra, bool seq_contiguous);
  // Removes `count` entries from the front.
  void remove_front(size_t count);
  // Removes the frame ending at entry `last` and moves the position there.
  void remove_frame(size_t last, Position position);
  bool prune_padding();
  // The entry position of an absolute segment index.
  size_t position_of(size_t absolute) const;

  Depacketizer depacketizer_;
  Tracker tracker_kind_;
  size_t reorder_limit_;
  std::deque<Entry> entries_;
  Position position_ = Position::Nothing;
  SeqNo position_seq_;
  MediaTime latest_time_;
  std::deque<Segment> segments_;
  bool dirty_ = false;
  size_t index_base_ = 0;
  bool give_up_set_ = false;
  OptInstant give_up_at_;
  std::optional<CachedFrame> cached_;
  std::optional<uint64_t> last_picture_id_;
  std::optional<uint64_t> last_tl0_;
};

// The buffers of one media line, by payload type and rid.
using DepacketizingBuffers = std::map<std::pair<Pt, std::optional<Rid>>, DepacketizingBuffer>;

// Puts a received packet into the buffer of its payload type and `rid`,
// made on the packet's first arrival with the depacketizer of the payload
// type's codec and the audio or video reorder limit. Dropped when the media
// line does not receive, or when no negotiated payload type matches.
void route_to_depacketizer(DepacketizingBuffers& buffers, bool receives, const std::optional<Rid>& rid,
                           ReceivedPacket packet, size_t audio_limit, size_t video_limit,
                           std::span<const sdp::PayloadParams> params);

// The earliest deadline over `buffers` (ties keep the first found).
OptInstant earliest_depacketize_deadline(DepacketizingBuffers& buffers, std::optional<Duration> hold_back);

}  // namespace telvo::media
