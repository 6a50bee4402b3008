#include "carrier/open_carrier.h"

namespace telvo::carrier {

std::expected<std::shared_ptr<Carrier>, CarrierError> open_carrier(const std::vector<IceServer>&, bool) {
  return std::unexpected(CarrierError::webrtc("carrier unavailable"));
}

}  // namespace telvo::carrier
