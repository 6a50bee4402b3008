#pragma once
// The two sides of transport-wide feedback: the register of packets we sent,
// to which received reports are applied, and the register of packets we
// received, from which reports are built.
#include <compare>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/time.h"
#include "engine/media/rtcp/twcc.h"

namespace telvo::media {

// A transport-wide sequence number extended to 64 bits.
struct TwccSeq {
  uint64_t value = 0;
  constexpr auto operator<=>(const TwccSeq&) const = default;
};

// When a report told us about a packet.
struct TwccRecvReport {
  Instant local_recv_time;            // when the report that covered it was applied
  OptInstant remote_recv_time;        // its arrival at the peer, on our clock scale
  uint64_t apply_report_counter = 0;  // the applied report that first gave the arrival
};

// One sent packet.
struct TwccSendRecord {
  TwccSeq packet_id;
  Instant local_send_time;
  uint16_t size = 0;  // payload bytes
  std::optional<TwccRecvReport> recv_report;
};

// The packets sent with a transport-wide sequence number, the newest 1000,
// in sequence order.
class TwccSendRegister {
 public:
  static constexpr size_t kCapacity = 1000;

  // Records a sent packet; the oldest record goes when the register is full.
  void register_send(TwccSeq seq, Instant send_time, uint16_t size);

  // Applies a received report and returns the number it counted the report
  // under. Arrival times are the peer's reference time and deltas laid onto
  // the instant the first report was applied ("time zero"); the sum is taken
  // in saturating signed nanoseconds, so no peer value can overflow it. A
  // packet keeps the first arrival time it was given.
  uint64_t apply_report(const Twcc& report, Instant now);

  // The records to which report `counter` gave their first arrival time, in
  // sequence order.
  std::vector<const TwccSendRecord*> records_of_report(uint64_t counter) const;

  const std::deque<TwccSendRecord>& records() const { return records_; }
  std::optional<TwccSeq> last_registered() const { return last_; }
  OptInstant time_zero() const { return time_zero_; }

 private:
  TwccSendRecord* find(TwccSeq seq);

  std::deque<TwccSendRecord> records_;
  std::optional<TwccSeq> last_;
  uint64_t report_counter_ = 0;
  OptInstant time_zero_;
};

// The arrivals of packets with a transport-wide sequence number, in
// sequence order, with the point up to which they have been reported.
class TwccRecvRegister {
 public:
  // Reported entries kept behind the first unreported one.
  static constexpr size_t kKeepReported = 100;
  // Unreported entries kept when no report is being built; more than one
  // report can cover.
  static constexpr size_t kMaxUnreported = 65536;

  // Records an arrival. Arrivals more than 8.192 s before the first
  // reported one cannot be expressed and are not kept; a number already held
  // is ignored, and so is one below what has been reported.
  void update_seq(TwccSeq seq, Instant arrival);

  // The next report, covering as many unreported arrivals as fit `mtu`
  // (100 to 10100 bytes) and 16-bit deltas; none when there is nothing to
  // report. The caller sets the media SSRC.
  std::optional<Twcc> build_report(Ssrc sender_ssrc, size_t mtu);

  bool has_unreported() const { return first_unreported_ < entries_.size(); }
  std::optional<TwccSeq> first_seq() const { return first_; }
  std::optional<TwccSeq> max_seq() const { return max_; }
  uint64_t received() const { return received_; }

 private:
  struct Entry {
    TwccSeq seq;
    Instant arrival;
  };
  struct Interim {
    PacketStatus status;
    int16_t delta;
  };
  void collect_interims(Instant running);

  std::deque<Entry> entries_;
  size_t first_unreported_ = 0;
  OptInstant base_;
  uint8_t feedback_count_ = 0;
  std::optional<TwccSeq> first_;
  std::optional<TwccSeq> max_;
  uint64_t received_ = 0;
  std::vector<Interim> interims_;  // scratch of build_report
};

}  // namespace telvo::media
