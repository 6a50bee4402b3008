#include "carrier/rtc_carrier.h"

#include "carrier/lanes/send_limit.h"
#include "carrier/switches.h"
#include "engine/common/fatal.h"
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

// Pumps after a command's engine work and wakes the I/O thread when that
// work moved the next deadline earlier or left a drain for it to do.
void settle(SharedState& shared, Instant now) {
  shared.wake.wake_for(shared.state->pump(now));
  if (shared.state->buffered_low_pending()) shared.wake.wake();
}

}  // namespace

RtcCarrier::RtcCarrier(std::shared_ptr<SharedState> shared, EventReceiver receiver, std::thread io_thread)
    : shared_(std::move(shared)), io_thread_(std::move(io_thread)) {
  events = std::move(receiver);
  shared_->lane_queues.store(&lane_queues);
}

RtcCarrier::~RtcCarrier() {
  close();
  shared_->stop.store(true);
  shared_->wake.wake();
  if (io_thread_.joinable()) io_thread_.join();
}

std::expected<SendOutcome, CarrierError> RtcCarrier::try_send(Lane lane, std::span<const uint8_t> message) {
  CommandLock lock(*shared_);
  CarrierState& state = *shared_->state;
  if (state.closed()) return std::unexpected(CarrierError::webrtc("closed"));
  if (!state.lane_channel(lane)) return std::unexpected(CarrierError::webrtc("no channel"));
  if (auto refused = refusal(state, message.size()); !refused) return std::unexpected(refused.error());

  const Instant now = std::max(monotonic_now(), state.latest_engine_time());
  if (rate_switch_on() && now - state.latest_engine_time() >= std::chrono::milliseconds(1)) {
    state.handle_timeout(now);
  }
  auto sent = state.offer(lane, message);
  if (!sent) return sent;
  settle(*shared_, now);
  return sent;
}

std::expected<void, CarrierError> RtcCarrier::check_sendable(Lane, size_t size) const {
  CommandLock lock(*shared_);
  return refusal(*shared_->state, size);
}

std::expected<void, CarrierError> RtcCarrier::apply_answer(std::string_view text) {
  auto answer = sdp::Sdp::parse(text);
  if (!answer) return std::unexpected(CarrierError::webrtc(answer.error().display()));
  CommandLock lock(*shared_);
  CarrierState& state = *shared_->state;
  auto offer = state.take_pending_offer();
  if (!offer) return std::unexpected(CarrierError::protocol("answer without an offer"));
  if (auto accepted = state.rtc().accept_answer(std::move(*offer), std::move(*answer)); !accepted) {
    return std::unexpected(engine_error_text(accepted.error()));
  }
  settle(*shared_, std::max(monotonic_now(), state.latest_engine_time()));
  return {};
}

std::expected<void, CarrierError> RtcCarrier::add_remote_candidate(std::string_view line) {
  auto candidate = Candidate::from_sdp_string(line);
  if (!candidate) return {};
  CommandLock lock(*shared_);
  CarrierState& state = *shared_->state;
  if (!state.take_remote_candidate_slot()) {
    return std::unexpected(CarrierError::protocol("too many remote candidates"));
  }
  if (candidate->kind == CandidateKind::Relayed) state.add_remote_relay_address(candidate->address);
  state.rtc().add_remote_candidate(std::move(*candidate));
  settle(*shared_, std::max(monotonic_now(), state.latest_engine_time()));
  return {};
}

void RtcCarrier::close() {
  CommandLock lock(*shared_);
  shared_->state->close("closed here");
}

uint64_t RtcCarrier::buffered_amount(Lane lane) const {
  CommandLock lock(*shared_);
  return shared_->state->channel_buffered(lane);
}

}  // namespace telvo::carrier
