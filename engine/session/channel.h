#pragma once
// The application's view of a data channel (RFC 8831): the identifier the
// engine issues for it, the configuration it is opened with, and one
// received message. The identifier and configuration are the SDP layer's,
// whose channel table issues the ids for local and peer channels alike;
// the channel table of the session and the establishment protocol that work
// on them live in channel_handler.h and dcep.h.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/sdp/negotiate/changes.h"

namespace telvo::rtc {

// Names one data channel of an `Rtc` for its whole life; never reused
// within one `Rtc`.
using ChannelId = sdp::ChannelId;
// How hard the association tries to deliver a message (RFC 3758).
using Reliability = sdp::Reliability;
// What a channel is opened with: carried in the peer's DATA_CHANNEL_OPEN
// for an in-band channel, agreed out of band for a pre-negotiated one.
using ChannelConfig = sdp::ChannelConfig;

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
struct std::hash<telvo::sdp::ChannelId> {
  size_t operator()(const telvo::sdp::ChannelId& id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
