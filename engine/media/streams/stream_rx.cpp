/*
 * Widens the sequence numbers and timestamps of incoming packets to 64 bits and keeps a stream's
 * loss, jitter and pause state. A packet goes through extend_seq, which seeds the stream's
 * registers from the session's shared per-SSRC windows, and then through register_packet, which
 * marks it received. Moving to another SSRC drops the NACK register; the next main packet's
 * extend_seq builds a new one and restarts the counters that belong to it.
 */
#include "engine/media/streams/stream_rx.h"

#include <cmath>

#include "engine/common/fatal.h"

namespace telvo::media {

void extend_seq_for_ssrc(ReceiveRegisters& registers, Ssrc ssrc, SeqNo n, const Mid& mid, Instant now) {
  auto it = registers.find(ssrc);
  if (it == registers.end()) {
    registers.emplace(ssrc, SsrcRegister{ReceiveRegister::starting_at(n), mid, now});
  } else {
    it->second.window.mark(n);
    it->second.last_seen = now;
  }
}

// Steps one cycle when ts and the low half of previous lie more than 2^31 apart. With previous
// 0xFFFFFFF0 and ts 0x10 the cycle rises, giving 0x100000010.
uint64_t extend_u32_timestamp(uint64_t previous, uint32_t ts) {
  constexpr uint64_t kHalf = uint64_t{1} << 31;
  uint64_t cycle = previous >> 32;
  const uint64_t p = static_cast<uint32_t>(previous);
  if (p < kHalf && ts > p + kHalf) {
    if (cycle > 0) --cycle;
  } else if (p >= kHalf && ts + kHalf < p) {
    ++cycle;
  }
  return (cycle << 32) | ts;
}

StreamRx::StreamRx(Ssrc ssrc, Mid mid, std::optional<Rid> rid, bool nack_disabled, Duration pause_threshold)
    : last_report(beginning_of_time()),
      ssrc_(ssrc),
      mid_(mid),
      rid_(rid),
      nack_disabled_(nack_disabled),
      last_arrival_(beginning_of_time()),
      pause_threshold_(pause_threshold) {}

std::optional<SeqNo> StreamRx::extend_seq(uint16_t seq, bool is_repair, const ReceiveRegisters& registers) {
  if (is_repair) {
    if (!repair_window_ && repair_ssrc_) {
      if (auto it = registers.find(*repair_ssrc_); it != registers.end()) {
        repair_window_ = ReceiveRegister{.newest = it->second.window.newest, .window = {}};
        // With every bit set, numbers behind the newest do not pass as new just because this
        // stream never saw them.
        repair_window_->window.set();
      }
    }
    if (!repair_window_) return SeqNo{seq};
    return extend_u16_seq(repair_window_->newest.value, seq);
  }
  if (!nack_) {
    auto it = registers.find(ssrc_);
    // A known SSRC resumes at the newest number of its session window, so the roll-overs counted
    // there carry on.
    nack_ = it == registers.end() ? NackRegister{} : NackRegister::starting_at(it->second.window.newest);
    first_seq_.reset();
    received_ = 0;
    expected_at_last_report = 0;
    received_at_last_report = 0;
    jitter_us_ = 0;
    jitter_sample_.reset();
  }
  if (roll_over_override_) {
    // Used once, then cleared: roll-over count 2 and seq 5 give 131077.
    const uint64_t roc = *std::exchange(roll_over_override_, std::nullopt);
    return SeqNo{(roc << 16) | seq};
  }
  return extend_u16_seq(nack_->in_use() ? std::optional(nack_->newest().value) : std::nullopt, seq);
}

RegisteredPacket StreamRx::register_packet(Instant now, uint32_t timestamp, uint32_t clock_rate, bool is_repair,
                                           SeqNo seq, bool via_repair) {
  last_arrival_ = now;
  const bool was_paused = paused_;
  if (paused_) {
    paused_ = false;
    paused_changed_ = true;
  }
  pause_deadline_ = now + pause_threshold_;

  bool is_new = false;
  if (is_repair) {
    if (!repair_window_) {
      repair_window_ = ReceiveRegister::starting_at(seq);
      is_new = true;
    } else {
      const ReceiveRegister& w = *repair_window_;
      // The first test also keeps the unsigned subtraction from wrapping.
      is_new = seq > w.newest || (w.newest.value - seq.value < ReceiveRegister::kBits && !w.contains(seq));
      repair_window_->mark(seq);
    }
  } else {
    fatal_unless(nack_.has_value(), "receive stream registers a packet before extending its sequence number");
    if (!first_seq_) first_seq_ = seq;
    is_new = nack_->update(seq);
    if (is_new) ++received_;
    // A repaired packet's arrival reflects the resend, not the network's jitter, so it is left
    // out.
    if (!via_repair) {
      if (jitter_sample_ && jitter_sample_->timestamp != timestamp && clock_rate != 0) {
        const double arrival_us =
            std::max(0.0, static_cast<double>((now - jitter_sample_->arrival).count()) / 1000.0);
        // Wrapping subtraction read as signed stays right across a timestamp wrap and turns
        // negative for reordered packets.
        const auto ts_diff = static_cast<int32_t>(timestamp - jitter_sample_->timestamp);
        const double d = arrival_us - static_cast<double>(ts_diff) * 1'000'000.0 / clock_rate;
        // Moves a sixteenth of the way to the new deviation. At 90000 Hz a step of 3000 is 33333
        // us; arriving 35000 us apart, it lifts a jitter of 0 to about 104.
        jitter_us_ += static_cast<float>((std::abs(d) - jitter_us_) / 16.0);
      }
      // Packets sharing a timestamp are measured by the first of them.
      if (!jitter_sample_ || jitter_sample_->timestamp != timestamp) {
        jitter_sample_ = JitterSample{now, timestamp, clock_rate};
      }
    }
  }

  uint64_t extended = timestamp;
  // A rate of 0 means there is no earlier timestamp to extend from, at the start or after
  // move_to_ssrc.
  if (timestamp_clock_rate_ != 0) {
    const uint64_t o = extended_timestamp_;
    extended = extend_u32_timestamp(o, timestamp);
    if (was_paused && extended < o) {
      const uint64_t shifted = extend_u32_timestamp(o, timestamp - (uint32_t{1} << 31));
      extended = shifted > o ? shifted : timestamp;
    }
  }
  if (!is_repair) {
    extended_timestamp_ = extended;
    timestamp_clock_rate_ = clock_rate;
    if (is_new) {
      history_.push_back({seq, extended});
      if (history_.size() > kHistoryLength) history_.pop_front();
    }
  }
  return {extended, clock_rate, is_new};
}

// Unlike register_packet, this leaves the received count, jitter and pause deadline alone.
void StreamRx::update_receive_registers(SeqNo seq, uint64_t extended_timestamp) {
  if (nack_) nack_->update(seq);
  history_.push_back({seq, extended_timestamp});
  if (history_.size() > kHistoryLength) history_.pop_front();
}

// An active stream says yes without a scan; a paused one needs a missing packet with requests
// left.
bool StreamRx::has_pending_nack() const {
  if (nack_disabled_) return false;
  if (!paused_) return true;
  if (!nack_) return false;
  for (uint64_t k = 0; k < nack_->span(); ++k) {
    const auto& slot = nack_->slot_of(SeqNo{nack_->first().value + k});
    if (!slot.received && slot.request_count < kMaxRequestsWhilePaused) return true;
  }
  return false;
}

void StreamRx::move_to_ssrc(Ssrc ssrc) {
  previous_ssrc_ = ssrc_;
  ssrc_ = ssrc;
  nack_.reset();
  timestamp_clock_rate_ = 0;
  roll_over_override_.reset();
  remb_bitrate.reset();
  pending_keyframe_request.reset();
  last_sender_report.reset();
  // The report schedule stays: a peer switching to new SSRCs must not
  // bring a receiver report forward with every switch.
}

void StreamRx::return_to_previous_ssrc() {
  if (previous_ssrc_) std::swap(ssrc_, *previous_ssrc_);
}

void StreamRx::set_repair_ssrc(Ssrc repair) {
  repair_ssrc_ = repair;
  repair_window_.reset();
}

// Each registered packet pushes the deadline out, so only a full threshold of silence pauses the
// stream. Before the first packet there is no deadline.
void StreamRx::check_pause(Instant now) {
  if (!paused_ && pause_deadline_ && now >= *pause_deadline_) {
    paused_ = true;
    paused_changed_ = true;
    pause_deadline_.reset();
  }
}

}  // namespace telvo::media
