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
  auto id = pending_changes().add_channel(std::move(config));
  if (!id) fatal(id.error().text());
  return *id;
}

void Rtc::channels_remove_closed() {}
std::optional<Event> Rtc::channels_on_stream_event(const sctp::StreamEvent&) { return std::nullopt; }
void Rtc::channels_on_association_lost() {}
Rtc::ChannelPass Rtc::channels_pass() { return {}; }
bool Rtc::channels_take_reset_done() { return false; }
void Rtc::channels_handle_timeout() {}
OptInstant Rtc::channels_poll_timeout() const { return std::nullopt; }

}  // namespace telvo::rtc
