#include "app/carrier_commands.h"

#include <vector>

#include "engine/common/byte_reader.h"

namespace telvo::app {

using carrier::Carrier;
using carrier::Carriers;
using carrier::Lane;
using carrier::SendOutcome;

CommandAnswer carrier_offer(Carriers& carriers, uint32_t id) {
  auto carrier = carriers.get(id);
  if (!carrier) return std::unexpected(carrier.error());
  auto offer = (*carrier)->offer_slot.take();
  if (!offer) return std::unexpected(std::string("offered"));
  return nlohmann::json(std::move(*offer));
}

CommandAnswer carrier_answer(Carriers& carriers, uint32_t id, std::string_view sdp) {
  auto carrier = carriers.get(id);
  if (!carrier) return std::unexpected(carrier.error());
  if (auto applied = (*carrier)->apply_answer(sdp); !applied) return std::unexpected(applied.error().display());
  return nlohmann::json(nullptr);
}

CommandAnswer carrier_candidate(Carriers& carriers, uint32_t id, std::string_view candidate) {
  auto carrier = carriers.get(id);
  if (!carrier) return std::unexpected(carrier.error());
  (*carrier)->add_remote_candidate(candidate);
  return nlohmann::json(nullptr);
}

CommandAnswer carrier_send(Carriers& carriers, std::span<const uint8_t> body) {
  ByteReader reader(body);
  const auto id = reader.u32();
  const auto lane_number = reader.u8();
  const auto lane = lane_number ? carrier::lane_from_number(*lane_number) : std::nullopt;
  if (!id || !lane) return std::unexpected(std::string("malformed"));
  const auto message = reader.rest();

  auto found = carriers.get(*id);
  if (!found) return std::unexpected(found.error());
  Carrier& c = **found;

  std::lock_guard queues_lock(c.lane_queues.mutex);
  auto& queue = c.lane_queues.lanes[carrier::lane_index(*lane)];
  // Later messages wait behind earlier ones, so a lane keeps its order.
  if (!queue.empty()) {
    if (auto sendable = c.check_sendable(*lane, message.size()); !sendable) {
      return std::unexpected(sendable.error().display());
    }
    queue.push(std::vector<uint8_t>(message.begin(), message.end()));
    return nlohmann::json(nullptr);
  }
  auto sent = c.try_send(*lane, message);
  if (!sent) return std::unexpected(sent.error().display());
  // "mv" carries unordered moves that are stale by the time room frees up.
  if (*sent == SendOutcome::Refused && *lane != Lane::mv) {
    queue.push(std::vector<uint8_t>(message.begin(), message.end()));
  }
  return nlohmann::json(nullptr);
}

CommandAnswer carrier_path(Carriers& carriers, uint32_t id) {
  auto carrier = carriers.get(id);
  if (!carrier) return nlohmann::json("");
  const auto path = (*carrier)->path_slot.get();
  if (!path) return nlohmann::json("");
  return nlohmann::json(*path == carrier::Path::Relay ? "relay" : "direct");
}

CommandAnswer carrier_close(Carriers& carriers, uint32_t id) {
  if (auto removed = carriers.remove(id)) removed->close();
  return nlohmann::json(nullptr);
}

}  // namespace telvo::app
