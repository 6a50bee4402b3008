#pragma once
// The application's view of a data channel (RFC 8831): the identifier the
// engine issues for it, the configuration it is opened with, and one
// received message. The channel table and the establishment protocol that
// work on these live in channel_handler.h and dcep.h.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace telvo::rtc {

// Names one data channel of an `Rtc` for its whole life. Issued in
// increasing order from one counter, for channels added locally and for
// channels the peer opened alike; never reused within one `Rtc`.
struct ChannelId {
  size_t value = 0;
  friend constexpr auto operator<=>(const ChannelId&, const ChannelId&) = default;
};

// How hard the association tries to deliver a message (RFC 3758): always,
// until a lifetime in milliseconds ran out, or up to a number of
// retransmissions. Kinds are numbered as the carrier's lane table has them.
struct Reliability {
  enum class Kind : uint8_t { Reliable = 0, MaxPacketLifetime = 1, MaxRetransmits = 2 };
  Kind kind = Kind::Reliable;
  // Milliseconds for `MaxPacketLifetime`, a count for `MaxRetransmits`,
  // 0 for `Reliable`.
  uint16_t value = 0;

  static constexpr Reliability reliable() { return {}; }
  static constexpr Reliability max_packet_lifetime(uint16_t ms) { return {Kind::MaxPacketLifetime, ms}; }
  static constexpr Reliability max_retransmits(uint16_t count) { return {Kind::MaxRetransmits, count}; }
  friend constexpr bool operator==(const Reliability&, const Reliability&) = default;
};

// What a channel is opened with: carried in the peer's DATA_CHANNEL_OPEN
// for an in-band channel, agreed out of band for a pre-negotiated one.
struct ChannelConfig {
  std::string label;
  std::string protocol;
  // The stream id both sides agreed on beforehand; none for an in-band
  // open, whose stream id follows this side's parity.
  std::optional<uint16_t> negotiated;
  Reliability reliability;
  bool ordered = true;
  friend bool operator==(const ChannelConfig&, const ChannelConfig&) = default;
};

// One message received on a channel; `binary` tells a binary message from
// a text one (the bytes of a text message are UTF-8 as the peer sent them).
struct ChannelData {
  ChannelId id;
  bool binary = false;
  std::vector<uint8_t> data;
  friend bool operator==(const ChannelData&, const ChannelData&) = default;
};

}  // namespace telvo::rtc

template <>
struct std::hash<telvo::rtc::ChannelId> {
  size_t operator()(const telvo::rtc::ChannelId& id) const noexcept { return std::hash<size_t>{}(id.value); }
};
