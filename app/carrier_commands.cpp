#include "app/carrier_commands.h"

#include <vector>

#include "engine/common/byte_reader.h"

namespace telvo::app {

using carrier::Carrier;
using carrier::Carriers;
using carrier::lane_never_waits;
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
  if (auto added = (*carrier)->add_remote_candidate(candidate); !added) return std::unexpected(added.error().display());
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
  auto& queue = c.lane_queues.lanes[carrier::lane_index(*lane)];

  // With the queue empty the engine is asked at once; a refused message
  // waits, except on "mv", which never waits (`lane_never_waits`).
  auto queue_up = [&](std::vector<uint8_t> bytes) -> CommandAnswer {
    if (auto queued = c.lane_queues.push(*lane, std::move(bytes)); !queued) {
      return std::unexpected(queued.error().display());
    }
    return nlohmann::json(nullptr);
  };
  auto send_or_queue = [&](std::span<const uint8_t> bytes, auto&& take) -> CommandAnswer {
    auto sent = c.try_send(*lane, bytes);
    if (!sent) return std::unexpected(sent.error().display());
    if (*sent == SendOutcome::Refused && !lane_never_waits(*lane)) return queue_up(take());
    return nlohmann::json(nullptr);
  };
  {
    std::lock_guard queues_lock(c.lane_queues.mutex);
    if (queue.empty()) {
      return send_or_queue(message, [&] { return std::vector<uint8_t>(message.begin(), message.end()); });
    }
  }
  // Later messages wait behind earlier ones, so a lane keeps its order. The
  // check and the copy run without the queues' lock: a page writing a burst
  // must not keep the I/O thread from draining meanwhile.
  if (auto sendable = c.check_sendable(*lane, message.size()); !sendable) {
    return std::unexpected(sendable.error().display());
  }
  std::vector<uint8_t> copy(message.begin(), message.end());
  std::lock_guard queues_lock(c.lane_queues.mutex);
  // The I/O thread may have emptied the queue in the meantime.
  if (queue.empty()) return send_or_queue(copy, [&] { return std::move(copy); });
  return queue_up(std::move(copy));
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
