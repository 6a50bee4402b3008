// The data channels' part of the session: `Rtc::add_channel` and
// `Rtc::channel`, the handle's operations, and the hooks the output loop and
// the timeout handling call, all over the session's channel table.
#include "engine/session/channels/channel_handle.h"
#include "engine/session/channels/channel_handler.h"
#include "engine/session/rtc.h"

namespace telvo::rtc {

namespace {

// How soon the loop looks again at an open that waits for its stream id.
constexpr Duration kWaitingOpenRecheck = std::chrono::milliseconds(500);

// The event is taken by value and visited as an lvalue, so the overloads can move the label and
// the payload out of it. A new alternative of `ChannelEvent` needs an overload here, or the visit
// does not compile.
Event event_of(ChannelEvent event) {
  struct {
    Event operator()(ChannelOpened& e) { return Event{Event::ChannelOpen{e.id, std::move(e.label)}}; }
    Event operator()(ChannelData& e) { return Event{std::move(e)}; }
    Event operator()(ChannelClosed& e) { return Event{Event::ChannelClose{e.id}}; }
    Event operator()(ChannelBufferedLow& e) { return Event{Event::ChannelBufferedAmountLow{e.id}}; }
  } convert;
  return std::visit(convert, event);
}

}  // namespace

struct RtcChannels : ChannelHandler {};

// The deletion is written here because this is where `RtcChannels` is a complete type.
void RtcChannelsDelete::operator()(RtcChannels* channels) const { delete channels; }

std::unique_ptr<RtcChannels, RtcChannelsDelete> Rtc::make_channels() {
  return std::unique_ptr<RtcChannels, RtcChannelsDelete>(new RtcChannels);
}

std::expected<ChannelId, ChannelAddError> Rtc::add_channel(ChannelConfig config) {
  mark_both_dirty();
  if (auto allowed = channels_->check_add(config); !allowed) return std::unexpected(allowed.error());
  // Read before `config` is moved into the pending changes, since the table entry needs it
  // afterwards.
  const std::optional<uint16_t> negotiated = config.negotiated;
  auto id = pending_changes().add_channel(std::move(config));
  if (!id) return std::unexpected(ChannelAddError{ChannelAddError::Kind::StreamIdExists, id.error().stream_id});
  // The table gets its entry only after the pending changes accept the channel, so a refused
  // stream id leaves no entry behind.
  channels_->add(*id, negotiated);
  return *id;
}

// A handle is given only while the session is alive, the association established and the channel's
// stream open. It refers back to this session and must not outlive it.
std::optional<Channel> Rtc::channel(ChannelId id) {
  if (state_ != RtcState::Alive || !sctp_.established) return std::nullopt;
  const auto stream = channels_->open_stream_of(id);
  if (!stream) return std::nullopt;
  return Channel(*this, id, *stream);
}

uint64_t Channel::buffered_amount() {
  rtc_->mark_both_dirty();
  return ChannelHandler::buffered_amount(rtc_->sctp_.association(), stream_id_);
}

void Channel::set_buffered_amount_low_threshold(uint64_t bytes) {
  rtc_->mark_both_dirty();
  (void)rtc_->channels_->set_buffered_amount_low_threshold(stream_id_, bytes);
}

std::expected<bool, RtcError> Channel::write(std::span<const uint8_t> bytes, bool binary) {
  rtc_->mark_both_dirty();
  auto written = rtc_->channels_->write(rtc_->sctp_.association(), rtc_->sctp_.established,
                                        rtc_->sctp_.send_capacity, stream_id_, bytes, binary);
  if (written) return *written;
  // Errors other than a write before establishment are expected to carry the protocol error that
  // the last line dereferences.
  if (written.error().before_established())
    return std::unexpected(RtcError::sctp(RtcSctpError::of(RtcSctpError::Kind::WriteBeforeEstablished)));
  return std::unexpected(RtcError::sctp(*written.error().proto));
}

void Channel::close() {
  rtc_->mark_both_dirty();
  // Closing goes by channel id, whereas writing and the buffered amount go by stream id.
  rtc_->channels_->close(rtc_->sctp_.association(), id_);
}

void Rtc::channels_remove_closed() { channels_->remove_closed_entries(); }

std::optional<Event> Rtc::channels_on_stream_event(const sctp::StreamEvent& event) {
  auto yielded = channels_->handle_stream_event(event);
  if (!yielded) return std::nullopt;
  return event_of(std::move(*yielded));
}

void Rtc::channels_on_association_lost() { channels_->on_association_lost(); }

// Makes one step over the entries per call. The result is an event, or no event with a flag
// telling whether the step acted; neither means there was nothing to do or no association.
Rtc::ChannelPass Rtc::channels_pass() {
  auto* association = sctp_.association();
  if (!association) return {};
  ChannelStep step = channels_->poll_entries(*association, sctp_.now, negotiation_.channels);
  if (auto* event = std::get_if<ChannelEvent>(&step)) return {event_of(std::move(*event)), false};
  return {std::nullopt, std::holds_alternative<ChannelActed>(step)};
}

bool Rtc::channels_take_reset_done() { return channels_->take_reset_done(); }

void Rtc::channels_handle_timeout() {
  if (channels_->needs_open()) {
    // Stream ids depend on which side is the client, so `sctp_.client` has to be settled before
    // this runs.
    channels_->allocate_stream_ids(sctp_.client);
    timeout_dirty_ = true;
  }
  if (channels_->hand_over_configs(negotiation_.channels, sctp_.association())) mark_both_dirty();
}

OptInstant Rtc::channels_poll_timeout() const {
  OptInstant at;
  if (channels_->has_waiting_open()) at = sctp_.now + kWaitingOpenRecheck;
  // These are the conditions `channels_handle_timeout` works on, so they are due at once and
  // override the recheck. With only a waiting open at 10 s, the result is 10.5 s; with nothing
  // pending it is empty.
  if (channels_->needs_open() || channels_->has_config_to_hand_over(negotiation_.channels)) at = beginning_of_time();
  return at;
}

}  // namespace telvo::rtc
