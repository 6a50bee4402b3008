// The association's side of the pacer: creating it at the first RTT
// measurement, and the rate sample the engine hands to the carrier.
#include <algorithm>
#include <limits>

#include "engine/sctp/association/association.h"
#include "engine/sctp/pacing/knob.h"

namespace telvo::sctp {
namespace {

// The pacer is absent until on_rtt_sample creates it, so before the first measurement every send
// passes, spending does nothing and the rate sample carries only the pending bytes. Afterwards
// pacer_allows_send refills the tokens before testing them, and pacer_spend charges what was sent.
uint32_t saturate_u32(double v) { return static_cast<uint32_t>(std::clamp(v, 0.0, 4294967295.0)); }

uint32_t whole_ms(Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Clamped before the cast, so a negative duration gives 0 instead of wrapping.
  return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

void Association::on_rtt_sample(Instant now, Duration rtt) {
  if (pacing_disabled) return;
  if (!pacer) pacer.emplace(now, mtu, sctp_knob_enabled(kKnobFpsRate), sctp_knob_enabled(kKnobSilent));
  pacer->on_rtt_sample(now, rtt);
}

bool Association::pacer_allows_send(Instant now) {
  if (!pacer) return true;
  pacer->refill(now, mtu);
  if (pacer->tokens > 0) return true;
  // Reached only with the tokens used up; one positive token is enough to send.
  pacer->waiting_for_tokens = true;
  return false;
}

void Association::pacer_spend(Instant now, uint64_t bytes) {
  if (pacer) pacer->spend(now, bytes, mtu);
}

SctpRateSample Association::rate_sample(Instant now) const {
  SctpRateSample sample;
  sample.pending_bytes = pending_queue.byte_total();
  if (!pacer) return sample;
  // Bytes per second become kilobits: 125000 * 8 / 1000 = 1000.
  sample.pacing_kbps = saturate_u32(pacer->rate(now) * 8 / 1000);
  sample.delivery_kbps = saturate_u32(pacer->delivery_rate * 8 / 1000);
  sample.min_rtt_ms = whole_ms(pacer->min_rtt());
  sample.queue_delay_ms = whole_ms(pacer->queue_delay);
  return sample;
}

}  // namespace telvo::sctp
