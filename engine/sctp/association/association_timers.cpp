// The six association timers: deadlines only, run by the engine after every
// input (RFC 4960 section 6.3).
#include <algorithm>

#include "engine/sctp/association/association.h"

namespace telvo::sctp {

// Doubles `rto_ms` once per counted expiry, up to the cap. With `rto_ms` 500 and a cap of 60000,
// count 3 gives 4000 ms; at count 7 the limit is 60000 >> 7 = 468, below 500, so the cap is used.
Duration Association::backoff_interval(TimerKind kind) const {
  const uint64_t count = timer(kind).retransmit_count;
  uint64_t ms = backoff_cap_ms;
  // Below 31 doublings the shift cannot overflow for any sane rto_ms; the
  // check keeps a huge rto_ms from wrapping as well.
  if (count < 31 && rto_ms <= (backoff_cap_ms >> count)) ms = rto_ms << count;
  // The bound leaves room to express the interval in nanoseconds within 64 bits.
  return std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(ms, INT64_MAX / 1000000)));
}

// Replaces any deadline but keeps the expiry count, so back-off carries on until `stop_timer`
// clears it.
void Association::start_timer(TimerKind kind, Instant now) { timer(kind).deadline = now + backoff_interval(kind); }

void Association::start_timer_if_idle(TimerKind kind, Instant now) {
  const auto& deadline = timer(kind).deadline;
  // A deadline already in the past counts as idle; one equal to `now` is left for
  // `handle_timeout`, which treats it as due.
  if (!deadline || *deadline < now) start_timer(kind, now);
}

void Association::stop_timer(TimerKind kind) {
  auto& t = timer(kind);
  t.deadline.reset();
  t.retransmit_count = 0;
  t.skip_next_count = false;
}

// Runs each due timer in slot order: count the expiry, disarm, then act and re-arm unless the
// timer is Ack or has passed its limit.
void Association::handle_timeout(Instant now) {
  for (size_t slot = 0; slot < kTimerCount; ++slot) {
    const auto kind = static_cast<TimerKind>(slot);
    auto& t = timer(kind);
    if (!t.deadline || *t.deadline > now) continue;
    bool failed = false;
    if (t.skip_next_count) {
      t.skip_next_count = false;
    } else {
      ++t.retransmit_count;
      // With a limit of 3, expiries 1 to 3 re-arm and the fourth fails.
      failed = t.retransmit_limit && t.retransmit_count > *t.retransmit_limit;
    }
    t.deadline.reset();
    if (kind == TimerKind::Ack) {
      ++ack_expiries;
      ack_state = AckState::Immediate;
      // The acknowledgement delay is one-shot, so it skips both the limit handling and the
      // re-arming.
      continue;
    }
    if (failed) {
      if (kind == TimerKind::T1Init) pending_error = SctpError(SctpError::ErrHandshakeInitAck);
      if (kind == TimerKind::T1Cookie) pending_error = SctpError(SctpError::ErrHandshakeCookieEcho);
      if (kind == TimerKind::Reconfig) {
        if (outstanding_reset_rsn) {
          finish_reset_request(*outstanding_reset_rsn, ResetOutcome::Error);
        } else {
          stop_timer(kind);
        }
      }
      continue;
    }
    switch (kind) {
      case TimerKind::T1Init: (void)send_init(); break;
      case TimerKind::T1Cookie: (void)send_cookie_echo(); break;
      case TimerKind::T3Rtx: on_t3_rtx_expiry(); break;
      case TimerKind::T2Shutdown:
        // Only raises a flag; `gather_outbound_shutdown_packets` builds the packet if the state
        // still matches.
        if (state == AssociationState::ShutdownSent) send_shutdown = true;
        if (state == AssociationState::ShutdownAckSent) send_shutdown_ack = true;
        break;
      case TimerKind::Reconfig: resend_reconfig = true; break;
      default: break;
    }
    // Runs after the count was raised, so a timer first armed for 500 ms is next armed for 1000
    // ms, cap permitting.
    start_timer(kind, now);
  }
}

// Returns the earliest deadline among the pacer and the timers, or none when nothing is armed.
OptInstant Association::poll_timeout() const {
  // The pacer wakes the engine when the tokens for a waiting send are back.
  OptInstant earliest = pacer ? pacer->next_deadline() : std::nullopt;
  for (const auto& t : timers) {
    if (t.deadline && (!earliest || *t.deadline < *earliest)) earliest = t.deadline;
  }
  return earliest;
}

}  // namespace telvo::sctp
