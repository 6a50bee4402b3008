#pragma once
// An in-memory test bed for SCTP: two endpoints joined by a wire that can
// drop, duplicate, delay and reorder datagrams from a seeded plan, and pass
// them through a rate-limited bottleneck with a drop-tail queue that
// several wires may share, under a simulated clock. Each side drives its
// endpoint and association the way the engine's session does: datagrams in
// arrival order, then the timers, then the endpoint notifications, then the
// gathering.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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

// A bottleneck link as a user's uplink or a relay's way is: datagrams
// leave it one after another at `rate_bytes_per_s`, each counted with
// `overhead_bytes` more for the layers under SCTP (DTLS, UDP, IP), and one
// that finds its queue too full for itself (more than `queue_bytes`
// waiting, itself included) is dropped. Wires that share one (flows
// through one link) share its queue.
struct Bottleneck {
  double rate_bytes_per_s = 0;
  uint64_t queue_bytes = 64 * 1024;
  uint32_t overhead_bytes = 0;
  // When the link will have sent everything it holds.
  Instant free_at;

  // Where a datagram of `bytes` handed to the link at `now` has left it,
  // or none when the queue drops it.
  OptInstant admit(Instant now, size_t bytes);
};

// What happened to the datagrams of one way of a wire (one end's sends).
struct WayCounts {
  uint64_t sent = 0;           // handed to the wire
  uint64_t random_drops = 0;   // by the plan's random loss or `drop_if`
  uint64_t queue_drops = 0;    // by a full bottleneck queue
  std::vector<Duration> queue_waits;  // per datagram the link took: its wait before it left
};

// The `p` quantile (0 to 1) of `values`, zero when there is none.
Duration quantile(std::vector<Duration> values, double p);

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
  // By the end a datagram travels from: the bottleneck it passes before its
  // delay, none for a way without a rate limit.
  std::array<std::shared_ptr<Bottleneck>, 2> links;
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
  const WayCounts& counts(End from) const { return counts_[static_cast<size_t>(from)]; }

 private:
  double unit();
  WirePlan plan_;
  SeededRandom random_;
  // By delivery instant, equal instants in sending order. Delays are mostly
  // equal, so a datagram mostly goes last and no node is made for it.
  std::deque<std::pair<Instant, Datagram>> in_flight_;
  std::vector<Datagram> log_;
  std::array<WayCounts, 2> counts_;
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

  // The next instant at which a datagram arrives or a peer's deadline falls.
  OptInstant next_event() const;
  // Moves the clock to `t`, hands over the datagrams due and sends what the
  // peers then have queued.
  void step_to(Instant t);

 private:
  Peer& peer(End e) const { return e == End::A ? a_ : b_; }
  Peer& a_;
  Peer& b_;
};

// Runs several simulations on one clock, as flows that share a bottleneck
// run, from the latest of their clocks: like `Simulation::run_until`, each
// simulation is stepped only at its own events.
bool run_together(std::span<Simulation* const> simulations, Instant until, const std::function<bool()>& done = {});

// The chunk type of a datagram's first chunk (byte 12), or 255 when it has none.
inline uint8_t first_chunk_type(const std::vector<uint8_t>& bytes) { return bytes.size() > 12 ? bytes[12] : 255; }

}  // namespace telvo::sctp::testing
