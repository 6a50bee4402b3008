#include "carrier/lane_channel.h"

namespace telvo::carrier {

// The engine's channel handle is not there yet: no channel ever opens, so
// there is nothing buffered, nothing to write on and nothing to reset.
uint64_t channel_buffered_amount(rtc::Rtc&, rtc::ChannelId) { return 0; }
void set_channel_low_threshold(rtc::Rtc&, rtc::ChannelId, uint64_t) {}
std::optional<std::expected<bool, rtc::RtcError>> write_channel(rtc::Rtc&, rtc::ChannelId, std::span<const uint8_t>) {
  return std::nullopt;
}
void close_channel(rtc::Rtc&, rtc::ChannelId) {}

}  // namespace telvo::carrier
