// The data channels' part of the session loop. The channel table, the
// stream entries and DCEP come with the channel code; until then a channel
// is only queued for the offer and no stream is ever opened.
#include "engine/common/fatal.h"
#include "engine/session/rtc.h"

namespace telvo::rtc {

struct RtcChannels {};

void RtcChannelsDelete::operator()(RtcChannels* channels) const { delete channels; }

std::unique_ptr<RtcChannels, RtcChannelsDelete> Rtc::make_channels() {
  return std::unique_ptr<RtcChannels, RtcChannelsDelete>(new RtcChannels);
}

ChannelId Rtc::add_channel(ChannelConfig config) {
  mark_both_dirty();
  sdp::ChannelConfig offered{config.label, config.protocol, config.negotiated, {}, config.ordered};
  switch (config.reliability.kind) {
    case Reliability::Kind::Reliable: break;
    case Reliability::Kind::MaxPacketLifetime:
      offered.reliability = {sdp::Reliability::Kind::MaxPacketLifetime, config.reliability.value};
      break;
    case Reliability::Kind::MaxRetransmits:
      offered.reliability = {sdp::Reliability::Kind::MaxRetransmits, config.reliability.value};
      break;
  }
  auto id = pending_changes().add_channel(std::move(offered));
  if (!id) fatal(id.error().text());
  return ChannelId{static_cast<size_t>(id->value)};
}

void Rtc::channels_remove_closed() {}
std::optional<Event> Rtc::channels_on_stream_event(const sctp::StreamEvent&) { return std::nullopt; }
void Rtc::channels_on_association_lost() {}
Rtc::ChannelPass Rtc::channels_pass() { return {}; }
bool Rtc::channels_take_reset_done() { return false; }
void Rtc::channels_handle_timeout() {}
OptInstant Rtc::channels_poll_timeout() const { return std::nullopt; }

}  // namespace telvo::rtc
