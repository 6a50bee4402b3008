/*
 * Forwards per-lane operations to the engine's channel handle, looked up afresh on each call so
 * that none is kept between calls.
 */
#include "carrier/lanes/lane_channel.h"

#include "engine/session/channels/channel_handle.h"

namespace telvo::carrier {

uint64_t channel_buffered_amount(rtc::Rtc& rtc, rtc::ChannelId id) {
  auto channel = rtc.channel(id);
  return channel ? channel->buffered_amount() : 0;
}

void set_channel_low_threshold(rtc::Rtc& rtc, rtc::ChannelId id, uint64_t threshold) {
  if (auto channel = rtc.channel(id)) channel->set_buffered_amount_low_threshold(threshold);
}

std::optional<std::expected<bool, rtc::RtcError>> write_channel(rtc::Rtc& rtc, rtc::ChannelId id,
                                                                std::span<const uint8_t> message) {
  auto channel = rtc.channel(id);
  // The outer none means no channel; a false or an error inside comes from the write itself.
  if (!channel) return std::nullopt;
  return channel->write(message);
}

void close_channel(rtc::Rtc& rtc, rtc::ChannelId id) {
  if (auto channel = rtc.channel(id)) channel->close();
}

}  // namespace telvo::carrier
