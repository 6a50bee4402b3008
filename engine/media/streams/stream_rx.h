#pragma once
// The media session's state for one incoming RTP source: what it belongs
// to, the registers that extend its sequence numbers and timestamps, what
// is missing, and what feeds its receiver reports.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "engine/common/ids.h"
#include "engine/common/seq.h"
#include "engine/common/time.h"
#include "engine/media/rtcp/feedback_kind.h"
#include "engine/media/rtcp/rtcp_reports.h"
#include "engine/media/streams/nack_register.h"
#include "engine/media/streams/receive_register.h"

namespace telvo::media {

// The window of one of the peer's SSRCs, with the media line its packets
// came on and when one last passed SRTP: what decides when it goes (with
// its SSRC's binding, or unseen for the binding lifetime when it never had
// one).
struct SsrcRegister {
  ReceiveRegister window;
  Mid mid;
  Instant last_seen;
};

// The per-SSRC windows of the session, kept apart from the streams.
using ReceiveRegisters = std::map<Ssrc, SsrcRegister>;

// Records `n` in the window of `ssrc` (a packet of `mid` at `now`), making
// the window when absent.
void extend_seq_for_ssrc(ReceiveRegisters& registers, Ssrc ssrc, SeqNo n, const Mid& mid, Instant now);

// The 32-bit RTP timestamp `ts` placed in the 2^32-wide cycle nearest to
// the extended timestamp `previous` (never below cycle 0).
uint64_t extend_u32_timestamp(uint64_t previous, uint32_t ts);

// What register_packet tells the receive path about one packet.
struct RegisteredPacket {
  uint64_t extended_timestamp = 0;
  uint32_t clock_rate = 0;
  bool is_new = false;
};

// Counters the statistics and receiver reports read.
struct StreamRxStats {
  // Payload bytes and packets the receive path delivered.
  uint64_t bytes = 0;
  uint64_t packets = 0;
  std::optional<float> loss;
  uint32_t jitter_rtp = 0;
  uint64_t firs = 0;
  uint64_t plis = 0;
  uint64_t nacks = 0;
};

// One receive stream, keyed by its SSRC in the session's stream map.
class StreamRx {
 public:
  static constexpr size_t kHistoryLength = 32;
  // A paused stream stops asking for a packet after this many requests.
  static constexpr uint8_t kMaxRequestsWhilePaused = 5;

  // The packet last used for the jitter estimate.
  struct JitterSample {
    Instant arrival;
    uint32_t timestamp = 0;
    uint32_t clock_rate = 0;
  };
  // One entry of the recent-packet history.
  struct HistoryEntry {
    SeqNo seq;
    uint64_t extended_timestamp = 0;
  };
  // The last sender report: when it arrived and what it carried, its RTP
  // time extended to 64 bits at the stream's clock rate. The output loop
  // reports each stored report once and then sets `reported`.
  struct SenderReport {
    Instant arrival;
    uint64_t ntp_time = 0;
    SenderInfo info{};
    uint64_t rtp_time = 0;
    uint32_t clock_rate = 1;
    bool reported = false;
  };

  // A stream as made on its SSRC's first packet or from SDP: paused, no
  // registers yet, first receiver report due at once.
  StreamRx(Ssrc ssrc, Mid mid, std::optional<Rid> rid, bool nack_disabled, Duration pause_threshold);

  // The extended sequence number of a packet of the main or the repair
  // SSRC; none for a number that has no place next to the newest one (the
  // packet is dropped). For the main SSRC this makes the NACK register on
  // first use.
  std::optional<SeqNo> extend_seq(uint16_t seq, bool is_repair, const ReceiveRegisters& registers);

  // The per-packet accounting: pause state, repair window or NACK
  // register, received count, jitter and extended RTP timestamp. A main
  // packet must have been through extend_seq first.
  RegisteredPacket register_packet(Instant now, uint32_t timestamp, uint32_t clock_rate, bool is_repair, SeqNo seq,
                                   bool via_repair);

  // Accounts a packet restored from a redundant block.
  void update_receive_registers(SeqNo seq, uint64_t extended_timestamp);

  // Whether the timeout step should look for packets to NACK.
  bool has_pending_nack() const;

  // Moves the stream to a new main SSRC, forgetting what belonged to the
  // old source; its receiver reports keep their schedule.
  void move_to_ssrc(Ssrc ssrc);
  // Goes back to the previous main SSRC (the peer switched back), keeping
  // the registers: the two sources swap places.
  void return_to_previous_ssrc();
  // Takes a new repair SSRC; its window starts over.
  void set_repair_ssrc(Ssrc repair);

  // Pauses the stream when its pause deadline has passed.
  void check_pause(Instant now);

  // Fixes the roll-over count of the next main packet.
  void override_roll_over(uint64_t roll_overs) { roll_over_override_ = roll_overs; }

  Ssrc ssrc() const { return ssrc_; }
  const Mid& mid() const { return mid_; }
  const std::optional<Rid>& rid() const { return rid_; }
  std::optional<Ssrc> repair_ssrc() const { return repair_ssrc_; }
  std::optional<Ssrc> previous_ssrc() const { return previous_ssrc_; }
  bool nack_disabled() const { return nack_disabled_; }
  bool paused() const { return paused_; }
  // Reads and clears the paused-changed flag.
  bool take_paused_changed() { return std::exchange(paused_changed_, false); }

  const std::optional<NackRegister>& nack_register() const { return nack_; }
  std::optional<NackRegister>& nack_register() { return nack_; }
  const std::optional<ReceiveRegister>& repair_window() const { return repair_window_; }
  std::optional<SeqNo> first_seq() const { return first_seq_; }
  uint64_t received() const { return received_; }
  float jitter_us() const { return jitter_us_; }
  // The clock rate of the packets registered so far; 0 before the first.
  uint32_t clock_rate() const { return timestamp_clock_rate_; }
  // The packet the jitter estimate last used; none before the first.
  const std::optional<JitterSample>& jitter_sample() const { return jitter_sample_; }
  std::optional<uint64_t> extended_timestamp() const {
    return timestamp_clock_rate_ == 0 ? std::nullopt : std::optional(extended_timestamp_);
  }
  const std::deque<HistoryEntry>& history() const { return history_; }
  Instant last_arrival() const { return last_arrival_; }
  OptInstant pause_deadline() const { return pause_deadline_; }

  // Receiver-report bookkeeping (read and written by the reporting step).
  uint64_t expected_at_last_report = 0;
  uint64_t received_at_last_report = 0;
  Instant last_report;
  // Set by RTCP handling; cleared on an SSRC change.
  std::optional<SenderReport> last_sender_report;
  // From the peer's source descriptions; empty until one names it.
  std::string cname;
  std::optional<Duration> rtt;
  // Consumed by the next timeout step.
  std::optional<FeedbackKind> pending_keyframe_request;
  uint8_t fir_seq = 0;
  std::optional<double> remb_bitrate;
  StreamRxStats stats;

 private:
  Ssrc ssrc_;
  Mid mid_;
  std::optional<Rid> rid_;
  std::optional<Ssrc> repair_ssrc_;
  std::optional<Ssrc> previous_ssrc_;
  bool nack_disabled_;
  bool paused_ = true;
  bool paused_changed_ = false;

  std::optional<NackRegister> nack_;
  std::optional<uint64_t> roll_over_override_;
  std::optional<ReceiveRegister> repair_window_;

  std::optional<SeqNo> first_seq_;
  uint64_t received_ = 0;
  float jitter_us_ = 0;
  std::optional<JitterSample> jitter_sample_;

  uint64_t extended_timestamp_ = 0;
  uint32_t timestamp_clock_rate_ = 0;
  std::deque<HistoryEntry> history_;

  Instant last_arrival_;
  Duration pause_threshold_;
  OptInstant pause_deadline_;
};

}  // namespace telvo::media
