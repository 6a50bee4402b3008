#include "carrier/rtc_carrier.h"

#include "carrier/lane_channel.h"
#include "carrier/send_limit.h"
#include "carrier/switches.h"
#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/sdp/model.h"

namespace telvo::carrier {

namespace {

// The refusal every lane gives once the carrier is closed, or for a message
// that can never be sent: larger than the association takes whole, or than
// the engine's send buffer holds even when empty (a peer that announces no
// maximum message size leaves only the latter). It gets the text the
// association's write gives for a message too large, so that it is never
// queued to wait for room that cannot come.
std::expected<void, CarrierError> refusal(CarrierState& state, size_t size) {
  if (state.closed()) return std::unexpected(CarrierError::webrtc("closed"));
  const sctp::Association* association = state.rtc().sctp().association();
  const bool too_large = size > engine_send_buffer(send_buffer_switch_on()) ||
                         (association != nullptr && size > association->max_outbound_message_size);
  if (too_large) {
    return std::unexpected(engine_error_text(rtc::RtcError::sctp(sctp::SctpError::ErrOutboundPacketTooLarge)));
  }
  return {};
}

uint64_t channel_buffered(CarrierState& state, Lane lane) {
  const auto& id = state.lane_channel(lane);
  if (!id) return 0;
  return channel_buffered_amount(state.rtc(), *id);
}

std::optional<RateFigures> figures_of(const std::optional<rtc::SctpRateSample>& sample) {
  if (!sample) return std::nullopt;
  return RateFigures{sample->pacing_rate_kbps, sample->min_rtt_ms, sample->queue_delay_ms};
}

}  // namespace

RtcCarrier::RtcCarrier(std::shared_ptr<SharedState> shared, EventReceiver receiver, std::thread io_thread)
    : shared_(std::move(shared)), io_thread_(std::move(io_thread)) {
  events = std::move(receiver);
}

RtcCarrier::~RtcCarrier() {
  close();
  shared_->stop.store(true);
  shared_->wake.wake();
  if (io_thread_.joinable()) io_thread_.join();
}

std::expected<SendOutcome, CarrierError> RtcCarrier::try_send(Lane lane, std::span<const uint8_t> message) {
  std::lock_guard lock(shared_->lock);
  CarrierState& state = *shared_->state;
  if (state.closed()) return std::unexpected(CarrierError::webrtc("closed"));
  const auto id = state.lane_channel(lane);
  if (!id) return std::unexpected(CarrierError::webrtc("no channel"));
  if (auto refused = refusal(state, message.size()); !refused) return std::unexpected(refused.error());

  if (send_buffer_switch_on()) {
    uint64_t held = 0;
    for (Lane l : kLanes) held += channel_buffered(state, l);
    // With nothing in the engine a message goes whatever the limit says: the
    // limit may sit below a message the engine takes (no rate figures yet,
    // or a slow rate), and only sending moves the figures, so a refusal
    // then would hold the message and its lane for good.
    if (held > 0 && held + message.size() > send_limit(figures_of(state.rate_sample()))) {
      return SendOutcome::Refused;
    }
  }

  const Instant now = std::max(monotonic_now(), state.latest_engine_time());
  if (rate_switch_on() && now - state.latest_engine_time() >= std::chrono::milliseconds(1)) {
    state.handle_timeout(now);
  }
  auto written = write_channel(state.rtc(), *id, message);
  if (!written) return std::unexpected(CarrierError::webrtc(format("channel {} not open", lane_label(lane))));
  if (!*written) return std::unexpected(engine_error_text(written->error()));
  shared_->wake.wake_for(state.pump(now));
  return **written ? SendOutcome::Sent : SendOutcome::Refused;
}

std::expected<void, CarrierError> RtcCarrier::check_sendable(Lane, size_t size) const {
  std::lock_guard lock(shared_->lock);
  return refusal(*shared_->state, size);
}

std::expected<void, CarrierError> RtcCarrier::apply_answer(std::string_view text) {
  auto answer = sdp::Sdp::parse(text);
  if (!answer) return std::unexpected(CarrierError::webrtc(answer.error().display()));
  std::lock_guard lock(shared_->lock);
  CarrierState& state = *shared_->state;
  auto offer = state.take_pending_offer();
  if (!offer) return std::unexpected(CarrierError::protocol("answer without an offer"));
  if (auto accepted = state.rtc().accept_answer(std::move(*offer), std::move(*answer)); !accepted) {
    return std::unexpected(engine_error_text(accepted.error()));
  }
  shared_->wake.wake_for(state.pump(std::max(monotonic_now(), state.latest_engine_time())));
  return {};
}

std::expected<void, CarrierError> RtcCarrier::add_remote_candidate(std::string_view line) {
  auto candidate = Candidate::from_sdp_string(line);
  if (!candidate) return {};
  std::lock_guard lock(shared_->lock);
  CarrierState& state = *shared_->state;
  if (!state.take_remote_candidate_slot()) {
    return std::unexpected(CarrierError::protocol("too many remote candidates"));
  }
  if (candidate->kind == CandidateKind::Relayed) state.add_remote_relay_address(candidate->address);
  state.rtc().add_remote_candidate(std::move(*candidate));
  shared_->wake.wake_for(state.pump(std::max(monotonic_now(), state.latest_engine_time())));
  return {};
}

void RtcCarrier::close() {
  std::lock_guard lock(shared_->lock);
  shared_->state->close("closed here");
}

uint64_t RtcCarrier::buffered_amount(Lane lane) const {
  std::lock_guard lock(shared_->lock);
  return channel_buffered(*shared_->state, lane);
}

}  // namespace telvo::carrier
