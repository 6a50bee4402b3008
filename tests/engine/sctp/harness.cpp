/*
 * Runs simulated time from event to event: a step hands the datagrams due to the peers, then both
 * peers run finish_input, and what they return enters the wire again. The wire draws loss,
 * duplication and delay from one seeded generator, so the order of the draws decides the outcome
 * of a run. A bottleneck shared by several wires expects sends in time order, which is why
 * run_together keeps the clocks of its simulations at one instant. A side passes input to its
 * endpoint, which reaches the association through a callback.
 */
#include "tests/engine/sctp/harness.h"

#include <algorithm>

namespace telvo::sctp::testing {

// The backlog is not stored but follows from free_at, and the rate must be above zero. At 1000
// bytes/s, with free_at 1 s ahead, a 1500-byte queue and no overhead, 1000 bytes are waiting: a
// datagram of 500 still fits and moves free_at to 1.5 s ahead, one of 501 is dropped and changes
// nothing.
OptInstant Bottleneck::admit(Instant now, size_t bytes) {
  const double size = static_cast<double>(bytes + overhead_bytes);
  const double queued_s = std::chrono::duration<double>(std::max(free_at - now, Duration::zero())).count();
  if (queued_s * rate_bytes_per_s + size > static_cast<double>(queue_bytes)) return std::nullopt;
  // An idle link starts from now, so unused time gives no credit.
  free_at = std::max(free_at, now) + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(size / rate_bytes_per_s));
  return free_at;
}

Duration quantile(std::vector<Duration> values, double p) {
  if (values.empty()) return Duration::zero();
  // Rounds down to an existing value without interpolating: for four values and p 0.5, 1.5 becomes
  // index 1, the second smallest. The empty check must come first, as size() - 1 would wrap.
  const auto k = static_cast<size_t>(std::clamp(p, 0.0, 1.0) * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// 53 bits fit a double exactly, so the result stays below 1: a probability of 1 hits each time and
// 0 never does.
double Wire::unit() { return static_cast<double>(random_.next_u64() >> 11) / static_cast<double>(1ULL << 53); }

void Wire::send(End from, std::vector<uint8_t> bytes, Instant now) {
  Datagram d{from, std::move(bytes)};
  if (plan_.keep_log) log_.push_back(d);
  WayCounts& counts = counts_[static_cast<size_t>(from)];
  ++counts.sent;
  // Comes before the link, so a datagram lost here takes no queue room. One that drop_if picks
  // draws no random number.
  if ((plan_.drop_if && plan_.drop_if(d)) || unit() < plan_.drop) {
    ++counts.random_drops;
    return;
  }
  Instant leaves = now;
  if (const auto& link = plan_.links[static_cast<size_t>(from)]) {
    const OptInstant left = link->admit(now, d.bytes.size());
    if (!left) {
      ++counts.queue_drops;
      return;
    }
    leaves = *left;
    // Includes the datagram's own sending time, not just the time behind others.
    counts.queue_waits.push_back(leaves - now);
  }
  // Copied after the link, so a duplicate costs no link time; each copy gets its own delay and may
  // overtake the other.
  const int copies = unit() < plan_.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    const auto spread = (plan_.max_delay - plan_.min_delay).count();
    const auto delay = plan_.min_delay + Duration(spread > 0 ? static_cast<int64_t>(unit() * static_cast<double>(spread)) : 0);
    // The last copy takes the bytes.
    const Instant at = leaves + delay;
    // Delays are mostly equal, so a datagram mostly goes last: no search.
    const auto after = in_flight_.empty() || !(at < in_flight_.back().first)
                           ? in_flight_.end()
                           : std::upper_bound(in_flight_.begin(), in_flight_.end(), at,
                                              [](Instant t, const auto& entry) { return t < entry.first; });
    in_flight_.emplace(after, at, i + 1 == copies ? std::move(d) : d);
  }
}

std::vector<Datagram> Wire::take_due(Instant now) {
  std::vector<Datagram> out;
  while (!in_flight_.empty() && in_flight_.front().first <= now) {
    out.push_back(std::move(in_flight_.front().second));
    in_flight_.pop_front();
  }
  return out;
}

OptInstant Wire::next_delivery() const {
  if (in_flight_.empty()) return std::nullopt;
  return in_flight_.front().first;
}

// endpoint is declared before transport_, so it copies the pointer before that is moved from; the
// other order would hand it a moved-from one.
SctpSide::SctpSide(uint64_t seed, TransportConfigPtr transport)
    : endpoint(
          [seed] {
            EndpointConfig c;
            c.random = std::make_shared<SeededRandom>(seed);
            return c;
          }(),
          ServerConfig{transport, 100000}),
      transport_(std::move(transport)) {}

void SctpSide::connect(Instant now) {
  auto made = endpoint.connect(ClientConfig{transport_, std::nullopt, std::nullopt},
                               SocketAddr(IpAddr::v4({127, 0, 0, 1}), 5000), now);
  if (!made) return;
  handle = made->handle;
  association.emplace(std::move(made->association));
}

bool SctpSide::connect_snap(std::vector<uint8_t> local_token, std::vector<uint8_t> remote_token, Instant now) {
  auto made = endpoint.connect(ClientConfig{transport_, std::move(local_token), std::move(remote_token)},
                               SocketAddr(IpAddr::v4({127, 0, 0, 1}), 5000), now);
  if (!made) return false;
  handle = made->handle;
  association.emplace(std::move(made->association));
  return true;
}

void SctpSide::receive(std::vector<uint8_t> bytes, Instant now) {
  auto result = endpoint.handle_datagram(now, SocketAddr(IpAddr::v4({127, 0, 0, 1}), 5000), SharedBytes(std::move(bytes)),
                                         [this](AssociationHandle h) -> Association* {
                                           return association && handle == h ? &*association : nullptr;
                                         });
  // A side keeps its first association, even after it closes, so a later one is not taken up.
  if (result && result->created && !association) {
    handle = result->handle;
    association.emplace(std::move(*result->created));
  }
}

std::vector<std::vector<uint8_t>> SctpSide::finish_input(Instant now) {
  // Taken before the check for an association, since the endpoint may have replies without one.
  auto out = endpoint.take_replies();
  if (!association) return out;
  association->handle_timeout(now);
  while (!association->endpoint_notifications.empty()) {
    association->endpoint_notifications.pop_front();
    endpoint.remove_association(*handle);
  }
  while (auto event = association->poll_event()) events.push_back(std::move(*event));
  for (auto& bytes : association->gather_outbound(now)) out.push_back(std::move(bytes));
  return out;
}

OptInstant SctpSide::poll_timeout() const { return association ? association->poll_timeout() : std::nullopt; }

bool SctpSide::has_event(AssociationEventKind kind) const {
  return std::ranges::any_of(events, [kind](const AssociationEvent& e) { return e.kind == kind; });
}

// The fixed order of A before B keeps the random draws repeatable.
void Simulation::flush() {
  for (End e : {End::A, End::B})
    for (auto& bytes : peer(e).finish_input(now)) wire.send(e, std::move(bytes), now);
}

OptInstant Simulation::next_event() const {
  OptInstant next = wire.next_delivery();
  for (End e : {End::A, End::B}) {
    const OptInstant t = peer(e).poll_timeout();
    if (t && (!next || *t < *next)) next = t;
  }
  return next;
}

void Simulation::step_to(Instant t) {
  now = std::max(now, t);
  // Arrivals come before the timers in flush, so an answer that lands exactly on a deadline is
  // seen before the timer is handled.
  for (auto& d : wire.take_due(now)) peer(other(d.from)).receive(std::move(d.bytes), now);
  flush();
}

bool Simulation::run_until(Instant until, const std::function<bool()>& done) {
  Simulation* self = this;
  return run_together({&self, 1}, until, done);
}

bool run_together(std::span<Simulation* const> simulations, Instant until, const std::function<bool()>& done) {
  Instant now = simulations.front()->now;
  for (Simulation* s : simulations) now = std::max(now, s->now);
  // Sends what was queued before the run, such as a fresh INIT, so that the first search for an
  // event sees it.
  for (Simulation* s : simulations) {
    s->now = now;
    s->flush();
  }
  while (true) {
    if (done && done()) return true;
    OptInstant next;
    for (const Simulation* s : simulations) {
      const OptInstant t = s->next_event();
      if (t && (!next || *t < *next)) next = t;
    }
    // With no event left in time, the clocks still move to `until`, and `done` gets a last check
    // after that step.
    if (!next || *next > until) {
      for (Simulation* s : simulations) s->step_to(until);
      return done && done();
    }
    now = std::max(now, *next);
    for (Simulation* s : simulations) {
      // Only a simulation with something due is stepped; the others' clocks
      // follow, so a shared link sees every send at the one current instant.
      const OptInstant t = s->next_event();
      if (t && *t <= now) {
        s->step_to(now);
      } else {
        s->now = now;
      }
    }
  }
}

}  // namespace telvo::sctp::testing
