/*
 * Builds shared transport settings around one inbound message limit, leaving the other fields at
 * their defaults.
 */
#include "engine/sctp/association/transport_config.h"

#include <algorithm>
#include <limits>

namespace telvo::sctp {

std::shared_ptr<const TransportConfig> TransportConfig::make(uint32_t max_inbound_message_size) {
  auto config = std::make_shared<TransportConfig>();
  config->max_inbound_message_size =
      max_inbound_message_size == 0 ? std::numeric_limits<uint32_t>::max() : max_inbound_message_size;
  // The buffer is at least 1048576 bytes and grows with the limit, so one message of the largest
  // size fits; a limit of 2000000 gives 2000000.
  config->receive_buffer_size = std::max<uint32_t>(1048576, config->max_inbound_message_size);
  return config;
}

}  // namespace telvo::sctp
