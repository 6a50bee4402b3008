/*
 * Queues outgoing packets for the pacer and picks what goes out next. Packets enter through
 * enqueue_packet, are stamped and counted by account_queued and then show in queue_report;
 * next_packet offers a resend, a counted media packet or padding, in that order. A media packet
 * stays at the head of the queue until sent removes it and, if nackable, moves it to the resend
 * cache. Resends and padding draw their numbers from one RTX counter.
 */
#include "engine/media/streams/stream_tx.h"

#include <algorithm>
#include <cmath>

#include "engine/common/fatal.h"

namespace telvo::media {

namespace {

constexpr Duration kRatioInterval = std::chrono::milliseconds(50);
constexpr uint64_t kPaddingPacketSize = 800;
constexpr Duration kPaddingQueueTime = std::chrono::milliseconds(5);
constexpr uint64_t kMinRtxPadding = 51;
constexpr uint64_t kRtpOverhead = 80;

// A random start between 1 and 32767.
uint64_t initial_seq(RandomSource& random) { return (random.next_u32() & 0xFFFF) % 32767 + 1; }

}  // namespace

void ByteWindow::push(Instant now, uint64_t bytes) {
  entries_.emplace_back(now, bytes);
  sum_ += bytes;
}

// Entries lie in push order, so purging stops at the first one young enough.
void ByteWindow::purge(Instant now) {
  while (!entries_.empty() && now.saturating_since(entries_.front().first) > kLength) {
    sum_ -= entries_.front().second;
    entries_.pop_front();
  }
}

StreamTx::StreamTx(Ssrc ssrc, std::optional<Ssrc> rtx, SendQueueId id, uint64_t max_padding_source,
                   RandomSource& random)
    : ssrc_(ssrc),
      rtx_(rtx),
      id_(std::move(id)),
      cache_(kDefaultResendPackets),
      sent_window_(ByteWindow{}),
      resent_window_(ByteWindow{}),
      rtx_ratio_cap_(kDefaultRtxRatioCap),
      rtx_ratio_at_(beginning_of_time()),
      seq_(initial_seq(random)),
      seq_rtx_(initial_seq(random)),
      last_sent_seq_(initial_seq(random)),
      max_padding_source_(max_padding_source) {
  blank_.ssrc = ssrc;
}

void StreamTx::reset_rtx(size_t max_packets) {
  cache_ = ResendCache(max_packets);
  // next_resend stops fatally if a cap is set without both windows, so they are made along with
  // it.
  if (!sent_window_) sent_window_.emplace();
  if (!resent_window_) resent_window_.emplace();
  rtx_ratio_cap_ = kDefaultRtxRatioCap;
}

void StreamTx::reset() {
  send_queue_.clear();
  counted_ = 0;
  // Goes together with the three totals below: update_accounting insists they are zero while
  // last_update_ is unset.
  last_update_.reset();
  unsent_count_ = 0;
  unsent_size_ = 0;
  queue_time_ = Duration{0};
  last_emitted_.reset();
  cache_.clear();
  resend_queue_.clear();
  padding_request_ = 0;
  report_state.last_sender_report = beginning_of_time();
}

void StreamTx::enqueue_packet(RtpPacket packet) {
  // Marks the packet as not yet counted; account_queued puts the real queueing time here.
  packet.timestamp = not_happening();
  report_state.latest = StreamTxReport::Latest{packet.time, packet.wallclock, packet.clock_rate};
  send_queue_.push_back(std::move(packet));
}

void StreamTx::update_accounting(Instant now) {
  if (!last_update_) {
    fatal_unless(unsent_count_ == 0, "assertion failed: self.unsent_count == 0");
    fatal_unless(unsent_size_ == 0, "assertion failed: self.unsent_size == 0");
    fatal_unless(queue_time_ == Duration{0}, "assertion failed: self.queue_time == Duration::ZERO");
    return;
  }
  fatal_unless(unsent_count_ > 0, "assertion failed: self.unsent_count > 0");
  // queue_time_ sums the waits of all counted packets, so elapsed time is multiplied by their
  // number: 3 packets over 10 ms add 30 ms.
  queue_time_ += now.saturating_since(*last_update_) * static_cast<int64_t>(unsent_count_);
  last_update_ = now;
}

void StreamTx::account_queued(Instant now) {
  for (; counted_ < send_queue_.size(); ++counted_) {
    auto& packet = send_queue_[counted_];
    // Charges the time so far to the packets already waiting, before this one raises the count.
    update_accounting(now);
    packet.timestamp = now;
    ++unsent_count_;
    unsent_size_ += packet.payload.size();
    if (!last_update_) last_update_ = now;
  }
}

PacerQueueReport StreamTx::queue_report(Instant now) {
  update_accounting(now);
  PacerQueueReport report;
  report.created_at = now;
  report.size = unsent_size_;
  report.packet_count = static_cast<uint32_t>(unsent_count_);
  report.queue_time_origin = queue_time_;
  report.last_emitted = last_emitted_;
  // The front is the oldest, but its timestamp means something only once it has been counted.
  if (counted_ > 0) report.first_unsent = send_queue_.front().timestamp;
  report.priority = unsent_count_ == 0 ? QueuePriority::Empty : QueuePriority::Media;
  report.id = id_;
  if (!resend_queue_.empty()) {
    PacerQueueReport resends;
    resends.created_at = now;
    resends.priority = QueuePriority::Media;
    resends.id = id_;
    // Resends have no running totals, so their sizes and waits are summed afresh for each report.
    for (const auto& r : resend_queue_) {
      resends.size += r.size;
      ++resends.packet_count;
      resends.queue_time_origin += now.saturating_since(r.queued);
      if (!resends.first_unsent || r.queued < *resends.first_unsent) resends.first_unsent = r.queued;
    }
    report.merge(resends);
  }
  if (padding_request_ > 0) {
    PacerQueueReport padding;
    padding.created_at = now;
    // Rounds up: 801 bytes count as 2 packets and 10 ms of queue time.
    padding.packet_count = static_cast<uint32_t>((padding_request_ + kPaddingPacketSize - 1) / kPaddingPacketSize);
    padding.queue_time_origin = kPaddingQueueTime * padding.packet_count;
    padding.size = padding_request_;
    padding.priority = QueuePriority::Padding;
    padding.id = id_;
    report.merge(padding);
  }
  report.unpaced = true;
  report.use_for_padding = padding_enabled();
  return report;
}

void StreamTx::request_resend(SeqNo seq, Instant now, Duration rtt) {
  // Resends go out on the RTX SSRC only: a stream without one answers no
  // NACK, whatever the peer asks for.
  if (!rtx_) return;
  if (std::ranges::find(resend_queue_, seq, &ResendRequest::seq) != resend_queue_.end()) return;
  const RtpPacket* packet = cache_.get(seq);
  if (!packet) return;
  // A resend less than a round trip old may still be on its way. With an rtt of 100 ms, a NACK 60
  // ms after it is ignored.
  if (packet->last_resend && now.saturating_since(*packet->last_resend) < rtt) return;
  resend_queue_.push_back({seq, packet->payload.size(), now});
}

NextPacket StreamTx::resend_of(RtpPacket& packet, NextPacket::Kind kind, Instant now) {
  fatal_unless(packet.nackable, "assertion failed: pkt.packet.nackable");
  packet.last_resend = now;
  const uint64_t n = packet.payload.size();
  ++packets_;
  bytes_ += n;
  ++packets_resent_;
  bytes_resent_ += n;
  if (resent_window_) resent_window_->push(now, n);
  // The pointer leads into the cache, so it must be used before the cache is next changed.
  return NextPacket{kind, &packet, SeqNo{seq_rtx_++}};
}

std::optional<NextPacket> StreamTx::next_resend(Instant now) {
  if (resend_queue_.empty()) return std::nullopt;
  if (rtx_ratio_cap_) {
    fatal_unless(sent_window_ && resent_window_, "rtx_ratio_cap must be enabled");
    // Between refreshes the last ratio keeps deciding.
    if (now.saturating_since(rtx_ratio_at_) >= kRatioInterval) {
      sent_window_->purge(now);
      resent_window_->purge(now);
      const auto resent = static_cast<float>(resent_window_->sum());
      const float ratio = resent / (static_cast<float>(sent_window_->sum()) + resent);
      // 9000 bytes sent and 1000 resent give 0.1; two empty windows divide 0 by 0, which counts as
      // 0.
      rtx_ratio_ = std::isfinite(ratio) ? ratio : 0.0F;
      rtx_ratio_at_ = now;
    }
    if (rtx_ratio_ > *rtx_ratio_cap_) {
      // Over the cap the waiting resends are dropped, not deferred; the peer has to ask again.
      resend_queue_.clear();
      return std::nullopt;
    }
  }
  while (!resend_queue_.empty()) {
    const SeqNo seq = resend_queue_.front().seq;
    resend_queue_.pop_front();
    // A packet may have left the cache since it was requested; such a request is passed over.
    if (RtpPacket* packet = cache_.get(seq)) return resend_of(*packet, NextPacket::Kind::Resend, now);
  }
  return std::nullopt;
}

std::optional<NextPacket> StreamTx::next_padding(Instant now) {
  // padding_pt_ stays unset until sent is told of an RTX payload type. Dropping the request keeps
  // it from lingering in queue_report.
  if (!rtx_ || !padding_pt_) {
    padding_request_ = 0;
    return std::nullopt;
  }
  if (padding_request_ == 0) return std::nullopt;
  if (padding_request_ >= kMinRtxPadding) {
    const uint64_t room = max_padding_source_ > kRtpOverhead ? max_padding_source_ - kRtpOverhead : 0;
    // A request of 300 with a source maximum of 1200 gives min(600, 1120, 2024) = 600, so the
    // search starts at payloads of 575 to 599 bytes.
    const uint64_t limit = std::min<uint64_t>({2 * padding_request_, room, 2024});
    if (auto seq = cache_.sized_below(static_cast<size_t>(limit))) {
      NextPacket next = resend_of(*cache_.get(*seq), NextPacket::Kind::RtxPadding, now);
      // The chosen packet may be larger than the request, so the subtraction is capped to stop at
      // 0.
      padding_request_ -= std::min<uint64_t>(padding_request_, next.packet->payload.size());
      return next;
    }
  }
  // A request of 10 still sends 16 bytes; one of 500 sends 240 and leaves 260 for later calls. The
  // upper bound also fits the 8-bit length.
  const auto length = static_cast<uint8_t>(std::clamp<uint64_t>(padding_request_, 16, 240));
  padding_request_ -= std::min<uint64_t>(padding_request_, length);
  blank_.pt = *padding_pt_;
  return NextPacket{NextPacket::Kind::BlankPadding, &blank_, SeqNo{seq_rtx_++}, length};
}

std::optional<NextPacket> StreamTx::next_packet(Instant now) {
  if (auto resend = next_resend(now)) return resend;
  if (counted_ > 0) {
    // The packet is counted in the statistics here but not removed, so sent must follow before the
    // next call, or it is offered and counted twice.
    RtpPacket& front = send_queue_.front();
    const uint64_t n = front.payload.size();
    ++packets_;
    bytes_ += n;
    if (sent_window_) sent_window_->push(now, n);
    return NextPacket{NextPacket::Kind::Regular, &front, SeqNo{}};
  }
  return next_padding(now);
}

void StreamTx::sent(const NextPacket& next, Instant now, Pt main_pt, bool has_rtx_pt) {
  if (has_rtx_pt) padding_pt_ = main_pt;
  if (next.packet->clock_rate != 0) last_clock_rate_ = next.packet->clock_rate;
  if (next.kind != NextPacket::Kind::Regular) return;
  fatal_unless(!send_queue_.empty() && counted_ > 0, "head of send_queue to be there");
  // Must run while the packet still counts, so that its wait up to now is in the total when it is
  // taken out below.
  update_accounting(now);
  RtpPacket packet = std::move(send_queue_.front());
  // From here next.packet no longer points at a queued packet.
  send_queue_.pop_front();
  --counted_;
  fatal_unless(packet.timestamp != not_happening(), "assertion failed: packet.timestamp != not_happening()");
  --unsent_count_;
  unsent_size_ -= packet.payload.size();
  // Takes out this packet's whole wait. With packets queued at 0 and 4 ms and the first sent at 10
  // ms, 16 ms less 10 leaves 6, the second one's wait.
  queue_time_ -= now.saturating_since(packet.timestamp);
  if (unsent_count_ == 0) {
    fatal_unless(unsent_size_ == 0, "assertion failed: self.unsent_size == 0");
    // With no last_update_, the idle time until the next packet is charged to nobody.
    last_update_.reset();
    queue_time_ = Duration{0};
  }
  last_emitted_ = now;
  last_sent_seq_ = packet.seq.value;
  if (packet.nackable) cache_.insert(std::move(packet), now);
}

}  // namespace telvo::media
