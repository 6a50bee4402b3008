#pragma once
// Two ICE agents wired back to back in memory under a simulated clock: each
// transmit is parsed and handed to the agent that owns its destination
// address, followed by that agent's timeout step, as the session core does.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/ice/ice_agent.h"

namespace telvo::rtc::testing {

// One agent with what its events told so far.
struct IceSide {
  std::unique_ptr<IceAgent> agent;
  std::vector<IceConnectionState> states;
  std::optional<IceAgentEvent::NominatedSend> nominated;
  // Drains the agent's events into the fields above.
  void drain_events();
};

// An agent with seeded randomness and the product HMAC; distinct seeds give
// distinct credentials.
std::unique_ptr<IceAgent> make_agent(uint64_t seed, bool ice_lite = false);

// The product HMAC provider shared by the ICE tests.
std::shared_ptr<const Sha1HmacProvider> test_hmac();

// Writes `message` with MESSAGE-INTEGRITY under `pass` and parses it back,
// as a peer's datagram would arrive. The bytes live in the returned holder.
struct WireMessage {
  std::vector<uint8_t> bytes;
  StunMessage message;
};
WireMessage to_wire(const StunMessage& message, const std::string& pass);

class IcePairHarness {
 public:
  IcePairHarness(std::unique_ptr<IceAgent> a, std::unique_ptr<IceAgent> b);

  // Exchanges credentials both ways.
  void exchange_credentials();
  // Adds `candidate` as a local candidate of `side` and signals it to the
  // other side through its SDP text.
  void add_candidate(IceSide& side, Candidate candidate);

  // One round at the current instant: both timeout steps, then every
  // datagram that is due delivered until nothing more is due.
  void step();
  // Steps and advances the clock to the earliest deadline until `done`
  // holds or `limit` of simulated time has passed; gives whether it held.
  bool run_until(const std::function<bool()>& done, Duration limit);
  bool both_nominated() const { return a.nominated && b.nominated; }

  IceSide a;
  IceSide b;
  Instant now = Instant::from_nanos(int64_t{1000} * 1000 * 1000 * 1000);
  // Datagrams for which this returns false are lost on the way.
  std::function<bool(const IceTransmit&)> deliver_if = [](const IceTransmit&) { return true; };
  uint64_t delivered = 0;
  // One-way delay of every datagram.
  Duration latency = Duration::zero();

 private:
  struct InFlight {
    Instant arrives;
    IceTransmit transmit;
  };
  std::vector<InFlight> in_flight_;
  void collect();
  IceSide* owner_of(const SocketAddr& destination);
  void deliver(IceTransmit transmit);
};

}  // namespace telvo::rtc::testing
