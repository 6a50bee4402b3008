/*
 * Opens a carrier, registers it under a new id and starts its forwarder, undoing the registration
 * if that last step fails.
 */
#include "app/carrier_open.h"

namespace telvo::app {

CommandAnswer carrier_open(carrier::Carriers& carriers, const std::vector<carrier::IceServer>& servers, bool relay_only,
                           const CarrierOpener& open, const ForwarderStarter& start_forwarder) {
  if (!carriers.begin_open()) return std::unexpected(carrier::CarrierError::protocol("too many carriers").display());
  auto opened = open(servers, relay_only);
  if (!opened) {
    // After a successful begin_open(), both the failure and the success branch call end_open()
    // once.
    carriers.end_open();
    return std::unexpected(opened.error().display());
  }
  const uint32_t id = carriers.take_next_id();
  // The pointer is not moved here because the forwarder still needs it below.
  carriers.insert(id, *opened);
  carriers.end_open();
  if (auto started = start_forwarder(std::move(*opened), id); !started) {
    carriers.remove(id);  // released here, after the registry lock
    return std::unexpected(started.error());
  }
  return nlohmann::json(id);
}

}  // namespace telvo::app
