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
#include <string>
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

// Why `Rtc::add_channel` refused a configuration.
struct ChannelAddError {
  enum class Kind : uint8_t {
    StreamIdExists,  // the pre-negotiated id is already taken by another channel
    LabelTooLong,    // label and protocol do not fit a DATA_CHANNEL_OPEN
  };
  Kind kind = Kind::StreamIdExists;
  // The stream id for `StreamIdExists`, the label and protocol length for
  // `LabelTooLong`.
  size_t value = 0;

  // "sctp_stream_id ({}) exists already", or "data channel label and
  // protocol too long: {} bytes, at most 1488".
  std::string to_string() const;
  friend bool operator==(const ChannelAddError&, const ChannelAddError&) = default;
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
struct std::hash<telvo::sdp::ChannelId> {
  size_t operator()(const telvo::sdp::ChannelId& id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
