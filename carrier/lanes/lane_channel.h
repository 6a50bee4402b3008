#pragma once
// What the carrier does with the engine's channel of one lane, through the
// engine's channel handle (none unless the channel is open).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/session/rtc.h"

namespace telvo::carrier {

// The bytes the channel holds in the engine, not yet sent; 0 without a handle.
uint64_t channel_buffered_amount(rtc::Rtc& rtc, rtc::ChannelId id);
// Asks for buffered-amount-low events at `threshold` bytes.
void set_channel_low_threshold(rtc::Rtc& rtc, rtc::ChannelId id, uint64_t threshold);
// Writes one binary message whole: true when written, false when the
// engine's send buffer has no room; none when the channel is not open.
std::optional<std::expected<bool, rtc::RtcError>> write_channel(rtc::Rtc& rtc, rtc::ChannelId id,
                                                                std::span<const uint8_t> message);
// Resets the channel's stream; a channel without a handle is left alone.
void close_channel(rtc::Rtc& rtc, rtc::ChannelId id);

}  // namespace telvo::carrier
