#pragma once
// The body of `carrier_open` once its arguments are decoded: open, register
// under the next id, start the event forwarder.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/carrier_commands.h"
#include "carrier/ice_server.h"

namespace telvo::app {

using CarrierOpener = std::function<std::expected<std::shared_ptr<carrier::Carrier>, carrier::CarrierError>(
    const std::vector<carrier::IceServer>&, bool relay_only)>;
// Starts the carrier's event forwarder with its id; the error is the system's text.
using ForwarderStarter = std::function<std::expected<void, std::string>(std::shared_ptr<carrier::Carrier>, uint32_t)>;

// The new id; the carrier's error text when opening fails (no id is taken)
// or when the page already holds as many carriers as it may; the system text
// when the forwarder cannot start (the id is removed again).
CommandAnswer carrier_open(carrier::Carriers& carriers, const std::vector<carrier::IceServer>& servers, bool relay_only,
                           const CarrierOpener& open, const ForwarderStarter& start_forwarder);

}  // namespace telvo::app
