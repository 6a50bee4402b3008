#pragma once
// One send stream: its queue of packets waiting for the pacer with the
// queue's accounting, the resend queue and cache, the byte windows that cap
// the resend ratio, its three sequence counters and its padding state.
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "engine/common/ids.h"
#include "engine/common/random.h"
#include "engine/common/seq.h"
#include "engine/common/time.h"
#include "engine/media/pacer/send_queue.h"
#include "engine/media/rtp/rtp_packet.h"
#include "engine/media/streams/resend_cache.h"
#include "engine/media/streams/stream_tx_feedback.h"
#include "engine/media/streams/stream_tx_report.h"

namespace telvo::media {

// A FIFO of (instant, bytes) with their running sum over the last second.
class ByteWindow {
 public:
  static constexpr Duration kLength = std::chrono::seconds(1);
  void push(Instant now, uint64_t bytes);
  // Drops the entries older than the window's length before `now`.
  void purge(Instant now);
  uint64_t sum() const { return sum_; }

 private:
  std::deque<std::pair<Instant, uint64_t>> entries_;
  uint64_t sum_ = 0;
};

// What a stream gives the send path when its queue is chosen.
struct NextPacket {
  enum class Kind : uint8_t { Resend, Regular, RtxPadding, BlankPadding };
  Kind kind;
  // The queue's front packet, a cached one, or the blank template; valid
  // until the stream changes.
  RtpPacket* packet;
  // The RTX stream's sequence number (all kinds but Regular).
  SeqNo rtx_seq;
  // Bytes of RTP padding (BlankPadding).
  uint8_t padding = 0;
};

class StreamTx {
 public:
  static constexpr size_t kDefaultResendPackets = 2000;
  static constexpr float kDefaultRtxRatioCap = 0.15F;

  StreamTx(Ssrc ssrc, std::optional<Ssrc> rtx, SendQueueId id, uint64_t max_padding_source, RandomSource& random);

  Ssrc ssrc() const { return ssrc_; }
  std::optional<Ssrc> rtx() const { return rtx_; }
  const SendQueueId& id() const { return id_; }
  const Mid& mid() const { return id_.mid; }
  const std::optional<Rid>& rid() const { return id_.rid; }

  // A fresh resend cache of `max_packets`, both byte windows, the ratio cap.
  void reset_rtx(size_t max_packets);
  // Drops every queued, cached and requested packet and the padding
  // request; counters, SSRCs and sequence numbers stay.
  void reset();

  // The next sequence number for a packetized payload.
  SeqNo next_seq() { return SeqNo{seq_++}; }
  // Appends a packet; it waits uncounted until `account_queued`. Its RTP
  // timestamp and wall-clock instant become the stream's latest.
  void enqueue_packet(RtpPacket packet);
  // Whether some queued packet still waits for its queue instant.
  bool has_uncounted() const { return counted_ < send_queue_.size(); }
  // Gives every newly queued packet its queue instant `now` and counts it
  // into the queue's accounting.
  void account_queued(Instant now);
  // The queue's state for the pacer.
  PacerQueueReport queue_report(Instant now);

  // A peer asked for `seq` again. Queued only when the stream has an RTX
  // SSRC to resend on, no request for it waits yet, the cache still holds
  // the packet and its last resend (if any) is at least `rtt` old: a repeat
  // within one round trip asks for the copy already on its way.
  void request_resend(SeqNo seq, Instant now, Duration rtt);
  void set_padding_request(uint64_t bytes) { padding_request_ = bytes; }
  uint64_t padding_request() const { return padding_request_; }

  // The packet to send now: a due resend, else the front of the queue,
  // else padding; counts it as sent.
  std::optional<NextPacket> next_packet(Instant now);
  // Bookkeeping once a packet left: for a regular one the front of the
  // queue goes (into the cache when nackable).
  void sent(const NextPacket& next, Instant now, Pt main_pt, bool has_rtx_pt);

  bool padding_enabled() const { return rtx_.has_value() && padding_pt_.has_value(); }
  void set_padding_pt(Pt pt) { padding_pt_ = pt; }
  const std::optional<Pt>& padding_pt() const { return padding_pt_; }

  // Set by RTCP handling once the peer acknowledges the main / RTX SSRC.
  bool main_acked = false;
  bool rtx_acked = false;
  // Set by RTCP handling; read by the timeout step, events and statistics.
  StreamTxFeedback feedback;
  // Kept by the timeout step's sender reports.
  StreamTxReport report_state;

  uint64_t packets() const { return packets_; }
  uint64_t bytes() const { return bytes_; }
  uint64_t packets_resent() const { return packets_resent_; }
  uint64_t bytes_resent() const { return bytes_resent_; }
  size_t queued() const { return send_queue_.size(); }
  size_t resends_queued() const { return resend_queue_.size(); }
  const ResendCache& resend_cache() const { return cache_; }
  uint32_t last_clock_rate() const { return last_clock_rate_; }
  // The main sequence number of the last regular packet sent.
  SeqNo last_sent_seq() const { return SeqNo{last_sent_seq_}; }

 private:
  struct ResendRequest {
    SeqNo seq;
    size_t size;
    Instant queued;
  };
  // The queue's accounting, brought up to `now`.
  void update_accounting(Instant now);
  std::optional<NextPacket> next_resend(Instant now);
  std::optional<NextPacket> next_padding(Instant now);
  NextPacket resend_of(RtpPacket& packet, NextPacket::Kind kind, Instant now);

  Ssrc ssrc_;
  std::optional<Ssrc> rtx_;
  SendQueueId id_;

  std::deque<RtpPacket> send_queue_;
  size_t counted_ = 0;  // queued packets already given their queue instant
  OptInstant last_update_;
  uint64_t unsent_count_ = 0;
  uint64_t unsent_size_ = 0;
  Duration queue_time_{0};
  OptInstant last_emitted_;

  std::deque<ResendRequest> resend_queue_;
  ResendCache cache_;
  std::optional<ByteWindow> sent_window_;
  std::optional<ByteWindow> resent_window_;
  std::optional<float> rtx_ratio_cap_;
  float rtx_ratio_ = 0;
  Instant rtx_ratio_at_;

  uint64_t seq_;
  uint64_t seq_rtx_;
  uint64_t last_sent_seq_;

  uint64_t padding_request_ = 0;
  std::optional<Pt> padding_pt_;
  uint32_t last_clock_rate_ = 0;
  uint64_t max_padding_source_;
  RtpPacket blank_;

  uint64_t packets_ = 0;
  uint64_t bytes_ = 0;
  uint64_t packets_resent_ = 0;
  uint64_t bytes_resent_ = 0;
};

}  // namespace telvo::media
