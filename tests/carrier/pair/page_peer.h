#pragma once
// One page's side of a carrier, driven through the command bodies exactly
// as the command table runs them, with a byte channel that records the
// frames the forwarder delivers. No window is needed.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/carrier_commands.h"
#include "carrier/carriers.h"
#include "carrier/ice_server.h"
#include "engine/common/time.h"

namespace telvo::carrier::testing {

// Moves this process into a network namespace of its own with only
// loopback up, so carriers find no other address and nothing leaves the
// machine. False when the system does not allow it.
bool enter_private_network();

// What the page got: JSON events and lane messages, in order.
struct PageLog {
  std::vector<nlohmann::json> events;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> messages;
};

class PagePeer {
 public:
  PagePeer();
  ~PagePeer();

  // carrier_open; the id, or the error text.
  std::expected<uint32_t, std::string> open(const std::vector<IceServer>& servers, bool relay_only);

  std::string offer();
  app::CommandAnswer answer(const std::string& sdp);
  void candidate(const std::string& line);
  app::CommandAnswer send(uint8_t lane, const std::vector<uint8_t>& message);
  std::string path();
  void close();

  uint32_t id() const { return id_; }
  Carriers& carriers() { return *carriers_; }

  // Waits until `done` holds over the log (true) or `limit` passes (false).
  bool wait_for(const std::function<bool(const PageLog&)>& done, Duration limit);
  PageLog log() const;
  // Local candidate lines reported since the last call.
  std::vector<std::string> take_candidates();

 private:
  void deliver(std::vector<uint8_t> batch);

  std::shared_ptr<Carriers> carriers_;
  uint32_t id_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  PageLog log_;
  size_t candidates_taken_ = 0;
};

// The answer one carrier accepts from another carrier's offer: the other's
// description with this carrier's media id and a definite DTLS role.
std::string answer_from_offer(const std::string& other_offer, const std::string& own_mid, bool active);

// Whether the log holds a JSON event of kind `t` (and `state` when given).
bool has_event(const PageLog& log, const std::string& t, const std::string& state = "");

}  // namespace telvo::carrier::testing
