#pragma once
// An in-memory test bed for SCTP: two endpoints joined by a wire that can
// drop, duplicate, delay and reorder datagrams from a seeded plan, under a
// simulated clock. Each side drives its endpoint and association the way
// the engine's session does: datagrams in arrival order, then the timers,
// then the endpoint notifications, then the gathering.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/common/random.h"
#include "engine/common/time.h"
#include "engine/sctp/endpoint.h"

namespace telvo::sctp::testing {

// Which end a datagram travels from.
enum class End : uint8_t { A = 0, B = 1 };
inline End other(End e) { return e == End::A ? End::B : End::A; }

// One datagram in flight.
struct Datagram {
  End from;
  std::vector<uint8_t> bytes;
};

// How the wire mistreats datagrams. Probabilities are in [0, 1]; the delay of
// each copy is drawn uniformly from [min_delay, max_delay], so a spread
// reorders. `drop_if` drops chosen datagrams on top of the random plan.
struct WirePlan {
  uint64_t seed = 1;
  double drop = 0;
  double duplicate = 0;
  Duration min_delay = std::chrono::milliseconds(10);
  Duration max_delay = std::chrono::milliseconds(10);
  std::function<bool(const Datagram&)> drop_if;
  // Whether the wire keeps every datagram for `log()`; a long transfer (the
  // throughput benchmark) turns it off.
  bool keep_log = true;
};

// The wire: datagrams are queued with their delivery instant.
class Wire {
 public:
  explicit Wire(WirePlan plan) : plan_(std::move(plan)), random_(plan_.seed) {}

  // Hands a datagram to the wire at `now`.
  void send(End from, std::vector<uint8_t> bytes, Instant now);
  // Takes every datagram due at or before `now`, in delivery order.
  std::vector<Datagram> take_due(Instant now);
  // The earliest delivery instant.
  OptInstant next_delivery() const;
  // Every datagram handed to the wire, before any fault, in sending order
  // (empty unless the plan keeps the log).
  const std::vector<Datagram>& log() const { return log_; }
  WirePlan& plan() { return plan_; }

 private:
  double unit();
  WirePlan plan_;
  SeededRandom random_;
  // By delivery instant, equal instants in sending order. Delays are mostly
  // equal, so a datagram mostly goes last and no node is made for it.
  std::deque<std::pair<Instant, Datagram>> in_flight_;
  std::vector<Datagram> log_;
};

// One of our SCTP stacks: an endpoint and the one association it keeps.
class SctpSide {
 public:
  // `seed` seeds the side's random source.
  SctpSide(uint64_t seed, TransportConfigPtr transport);

  Endpoint endpoint;
  std::optional<AssociationHandle> handle;
  std::optional<Association> association;
  // Events taken from the association, oldest first.
  std::vector<AssociationEvent> events;

  // A plain connect at `now`.
  void connect(Instant now);
  // A SNAP connect from this side's and the peer's INIT chunks; false when refused.
  bool connect_snap(std::vector<uint8_t> local_token, std::vector<uint8_t> remote_token, Instant now);
  // One received datagram, as the engine's intake passes it.
  void receive(std::vector<uint8_t> bytes, Instant now);
  // The end of every input: timers, notifications, events, gathering.
  std::vector<std::vector<uint8_t>> finish_input(Instant now);
  OptInstant poll_timeout() const;
  // The association's state, Closed when it holds none.
  AssociationState state() const { return association ? association->state : AssociationState::Closed; }
  bool has_event(AssociationEventKind kind) const;

 private:
  TransportConfigPtr transport_;
};

// Anything that can sit at one end of the wire.
class Peer {
 public:
  virtual ~Peer() = default;
  // A datagram arrived at `now`.
  virtual void receive(std::vector<uint8_t> bytes, Instant now) = 0;
  // After inputs at `now`: the datagrams to send.
  virtual std::vector<std::vector<uint8_t>> finish_input(Instant now) = 0;
  virtual OptInstant poll_timeout() const = 0;
};

// Adapts an SctpSide to a Peer.
class SidePeer final : public Peer {
 public:
  explicit SidePeer(SctpSide& side) : side_(side) {}
  void receive(std::vector<uint8_t> bytes, Instant now) override { side_.receive(std::move(bytes), now); }
  std::vector<std::vector<uint8_t>> finish_input(Instant now) override { return side_.finish_input(now); }
  OptInstant poll_timeout() const override { return side_.poll_timeout(); }

 private:
  SctpSide& side_;
};

// The simulated clock and the loop that runs two peers over one wire.
class Simulation {
 public:
  Simulation(Peer& a, Peer& b, WirePlan plan) : wire(std::move(plan)), a_(a), b_(b) {}

  Instant now = Instant::from_nanos(1'000'000'000);
  Wire wire;

  // Sends what both peers have queued at the current instant.
  void flush();
  // Advances to each next event (delivery or deadline) until `until`;
  // returns when `done` holds after an input (checked after every step).
  bool run_until(Instant until, const std::function<bool()>& done = {});
  // run_until `now + d`.
  bool run_for(Duration d, const std::function<bool()>& done = {}) { return run_until(now + d, done); }

 private:
  Peer& peer(End e) { return e == End::A ? a_ : b_; }
  Peer& a_;
  Peer& b_;
};

// The chunk type of a datagram's first chunk (byte 12), or 255 when it has none.
inline uint8_t first_chunk_type(const std::vector<uint8_t>& bytes) { return bytes.size() > 12 ? bytes[12] : 255; }

}  // namespace telvo::sctp::testing
