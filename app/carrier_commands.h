#pragma once
// The bodies of the carrier commands that run on the main thread, after their
// arguments are decoded. Each answers a JSON value or an error text.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "carrier/carriers.h"

namespace telvo::app {

using CommandAnswer = std::expected<nlohmann::json, std::string>;

// The offer once, then "offered"; "closed" for an unknown id.
CommandAnswer carrier_offer(carrier::Carriers& carriers, uint32_t id);
// null, "closed", or the carrier's error text.
CommandAnswer carrier_answer(carrier::Carriers& carriers, uint32_t id, std::string_view sdp);
// null, "closed", or the carrier's error text once it holds as many remote
// candidates as it takes; a line that does not parse is not reported.
CommandAnswer carrier_candidate(carrier::Carriers& carriers, uint32_t id, std::string_view candidate);
// The raw body: 4 bytes id (big-endian), 1 byte lane, the message.
CommandAnswer carrier_send(carrier::Carriers& carriers, std::span<const uint8_t> body);
// "direct", "relay", or "" (no path yet, or an unknown id).
CommandAnswer carrier_path(carrier::Carriers& carriers, uint32_t id);
// null, also for an unknown id.
CommandAnswer carrier_close(carrier::Carriers& carriers, uint32_t id);

}  // namespace telvo::app
