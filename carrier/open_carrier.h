#pragma once
// Opening a carrier: construction of its sockets, engine session and lanes.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "carrier/carrier.h"
#include "carrier/carrier_error.h"
#include "carrier/ice_server.h"
#include "engine/session/channels/channel.h"

namespace telvo::carrier {

// The engine channel configuration of a lane: pre-negotiated on the lane's
// number as stream id; "mv" unordered without retransmissions, the others
// ordered and reliable.
rtc::ChannelConfig lane_config(Lane lane);

// The media id of an offer's text: the rest of its first "a=mid:" line
// (lines trimmed), "0" without one.
std::string offer_mid(std::string_view offer);

// Builds a carrier towards the given servers: its state with the five lanes,
// its offer in `offer_slot`, and its I/O thread "remote-peer" already running.
std::expected<std::shared_ptr<Carrier>, CarrierError> open_carrier(const std::vector<IceServer>& servers,
                                                                   bool relay_only);

}  // namespace telvo::carrier
