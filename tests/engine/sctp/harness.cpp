#include "tests/engine/sctp/harness.h"

#include <algorithm>

namespace telvo::sctp::testing {

double Wire::unit() { return static_cast<double>(random_.next_u64() >> 11) / static_cast<double>(1ULL << 53); }

void Wire::send(End from, std::vector<uint8_t> bytes, Instant now) {
  Datagram d{from, std::move(bytes)};
  if (plan_.keep_log) log_.push_back(d);
  if (plan_.drop_if && plan_.drop_if(d)) return;
  if (unit() < plan_.drop) return;
  const int copies = unit() < plan_.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    const auto spread = (plan_.max_delay - plan_.min_delay).count();
    const auto delay = plan_.min_delay + Duration(spread > 0 ? static_cast<int64_t>(unit() * static_cast<double>(spread)) : 0);
    // The last copy takes the bytes.
    const Instant at = now + delay;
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
  if (result && result->created && !association) {
    handle = result->handle;
    association.emplace(std::move(*result->created));
  }
}

std::vector<std::vector<uint8_t>> SctpSide::finish_input(Instant now) {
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

void Simulation::flush() {
  for (End e : {End::A, End::B})
    for (auto& bytes : peer(e).finish_input(now)) wire.send(e, std::move(bytes), now);
}

bool Simulation::run_until(Instant until, const std::function<bool()>& done) {
  flush();
  while (true) {
    if (done && done()) return true;
    OptInstant next = wire.next_delivery();
    for (End e : {End::A, End::B}) {
      const OptInstant t = peer(e).poll_timeout();
      if (t && (!next || *t < *next)) next = t;
    }
    if (!next || *next > until) {
      now = std::max(now, until);
      flush();
      return done && done();
    }
    now = std::max(now, *next);
    for (auto& d : wire.take_due(now)) peer(other(d.from)).receive(std::move(d.bytes), now);
    flush();
  }
}

}  // namespace telvo::sctp::testing
