#pragma once
// Opening a carrier: construction of its sockets, engine session and lanes.
#include <expected>
#include <memory>
#include <vector>

#include "carrier/carrier.h"
#include "carrier/carrier_error.h"
#include "carrier/ice_server.h"

namespace telvo::carrier {

// Builds a carrier towards the given servers, its offer in `offer_slot`.
// Until the engine session is wired in this answers the WebRTC-kind error
// "carrier unavailable".
std::expected<std::shared_ptr<Carrier>, CarrierError> open_carrier(const std::vector<IceServer>& servers,
                                                                   bool relay_only);

}  // namespace telvo::carrier
