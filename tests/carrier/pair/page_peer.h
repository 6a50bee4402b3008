#pragma once
// One page's side of a carrier, driven through the command bodies exactly
// as the command table runs them, with a byte channel that records the
// frames the forwarder delivers. No window is needed.
#include <condition_variable>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/carrier_commands.h"
#include "carrier/carriers.h"
#include "carrier/ice_server.h"
#include "carrier/lanes/lane.h"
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
  // Every lane message counts here, kept in `messages` or not.
  size_t message_count = 0;
  uint64_t message_bytes = 0;
  std::array<size_t, kLaneCount> lane_counts{};
  // The most bytes the page ever had waiting unread while it was held.
  uint64_t most_unread = 0;
};

// Waits as it goes for every forwarder thread ("remote-carrier") of the
// process to end, at most a few seconds: those threads are detached and hold
// the last reference to their carrier, so a test that ends before them
// would end with carriers still half destroyed.
struct ForwardersGone {
  ~ForwardersGone();
};

// What a candidate line becomes on its way to the other side (such as the
// same candidate at a relay's address); none drops it.
using CandidateRoute = std::function<std::optional<std::string>(const std::string& line)>;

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

  // Counts lane messages without keeping them (for bulk transfers).
  void keep_messages(bool keep);
  // A held page takes nothing: batches wait unread (and the carrier sees
  // them waiting) until it is released, which reads them all in order.
  void hold();
  void release();

  // Waits until `done` holds over the log (true) or `limit` passes (false).
  bool wait_for(const std::function<bool(const PageLog&)>& done, Duration limit);
  PageLog log() const;
  // Local candidate lines reported since the last call.
  std::vector<std::string> take_candidates();
  // Called with each lane message as it is delivered, on the forwarder's
  // thread and with the log locked (so it must not wait on this peer).
  using MessageSink = std::function<void(uint8_t lane, std::span<const uint8_t> message)>;
  void on_message(MessageSink sink);
  // From now on the other side's addresses reach this carrier through
  // `route`: the candidate lines of each answer and each trickled candidate.
  void route_candidates(CandidateRoute route) { route_ = std::move(route); }

 private:
  // What the byte channel writes into. Shared with the forwarder threads,
  // which may still deliver a final batch after this peer is gone.
  struct Channel {
    std::mutex mutex;
    std::condition_variable changed;
    MessageSink sink;
    PageLog log;
    bool keep_messages = true;
    bool held = false;
    std::deque<std::vector<uint8_t>> unread;
    uint64_t unread_bytes = 0;
    void deliver(std::vector<uint8_t> batch);
    void read(const std::vector<uint8_t>& batch);  // mutex held
  };

  std::shared_ptr<Carriers> carriers_;
  std::shared_ptr<Channel> channel_;
  uint32_t id_ = 0;
  size_t candidates_taken_ = 0;
  CandidateRoute route_;
};

// `sdp` with each of its candidate lines passed through `route` (those it
// drops are left out); `sdp` itself when there is no route.
std::string route_description(const std::string& sdp, const CandidateRoute& route);

// The answer one carrier accepts from another carrier's offer: the other's
// description with this carrier's media id and a definite DTLS role.
std::string answer_from_offer(const std::string& other_offer, const std::string& own_mid, bool active);

// Opens both, hands each the other's description as its answer (the one
// for `a` through `edit_a_answer` when given), passes trickled candidates
// across, and waits for all five lanes on both; the error says which step
// failed.
std::expected<void, std::string> connect_pair(PagePeer& a, PagePeer& b, const std::vector<IceServer>& servers,
                                              bool relay_only, Duration limit,
                                              const std::function<std::string(std::string)>& edit_a_answer = {});

// Whether the log holds a JSON event of kind `t` (and `state` when given).
bool has_event(const PageLog& log, const std::string& t, const std::string& state = "");

}  // namespace telvo::carrier::testing
