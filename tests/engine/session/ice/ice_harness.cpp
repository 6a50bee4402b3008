/*
 * Builds seeded ICE agents and carries their datagrams between them in memory, with time moved
 * only by the harness. A transmit polled from one agent waits in a shared in-flight list until its
 * arrival time, then goes to the agent that lists its destination as a local candidate. Handling
 * it can produce further transmits, which join the same list. Credentials and candidates have to
 * be exchanged before the rounds are run, and events are drained at the end of each round.
 */
#include "tests/engine/session/ice/ice_harness.h"

#include <algorithm>

#include "engine/session/ice/ice_credentials.h"
#include "platform/dtls/digests.h"

namespace telvo::rtc::testing {

void IceSide::drain_events() {
  // Every state change is kept in order, while a later nomination overwrites an earlier one. Other
  // events are dropped.
  while (auto event = agent->poll_event()) {
    if (auto* s = std::get_if<IceAgentEvent::IceConnectionStateChange>(&event->value)) states.push_back(s->state);
    if (auto* n = std::get_if<IceAgentEvent::NominatedSend>(&event->value)) nominated = *n;
  }
}

std::shared_ptr<const Sha1HmacProvider> test_hmac() {
  static auto hmac = std::make_shared<const dtls::AwsLcSha1HmacProvider>();
  return hmac;
}

std::unique_ptr<IceAgent> make_agent(uint64_t seed, bool ice_lite) {
  auto random = std::make_unique<SeededRandom>(seed);
  IceAgentConfig config;
  // The credentials are drawn before the generator moves into the agent, and braces fix the order
  // as ufrag, then password, so a seed gives the same pair each time.
  config.local_credentials = IceCreds{random_ice_ufrag(*random), random_ice_password(*random)};
  config.ice_lite = ice_lite;
  return std::make_unique<IceAgent>(std::move(config), std::move(random), test_hmac());
}

WireMessage to_wire(const StunMessage& message, const std::string& pass) {
  WireMessage out;
  out.bytes.resize(1500);
  auto key = std::span(reinterpret_cast<const uint8_t*>(pass.data()), pass.size());
  auto n = message.to_bytes(key, out.bytes, *test_hmac());
  // Trimmed to the written length before parsing, so the parser does not see the zero tail of the
  // 1500-byte buffer.
  out.bytes.resize(n.value());
  out.message = StunMessage::parse(out.bytes).value();
  return out;
}

IcePairHarness::IcePairHarness(std::unique_ptr<IceAgent> first, std::unique_ptr<IceAgent> second) {
  a.agent = std::move(first);
  b.agent = std::move(second);
}

void IcePairHarness::exchange_credentials() {
  a.agent->set_remote_credentials(b.agent->local_credentials());
  b.agent->set_remote_credentials(a.agent->local_credentials());
}

void IcePairHarness::add_candidate(IceSide& side, Candidate candidate) {
  auto stored = side.agent->add_local_candidate(std::move(candidate));
  // A candidate the agent does not take is not signalled to the peer either.
  if (!stored) return;
  // Compares by address, so `side` has to be this harness's own `a` or `b`; a reference to
  // anything else would count as `b`.
  IceSide& other = &side == &a ? b : a;
  other.agent->add_remote_candidate(Candidate::from_sdp_string(stored->to_sdp_string()).value());
}

IceSide* IcePairHarness::owner_of(const SocketAddr& destination) {
  for (IceSide* side : {&a, &b}) {
    const auto& locals = side->agent->local_candidates();
    if (std::any_of(locals.begin(), locals.end(), [&](const Candidate& c) { return c.address == destination; })) {
      return side;
    }
  }
  return nullptr;
}

void IcePairHarness::deliver(IceTransmit transmit) {
  IceSide* to = owner_of(transmit.destination);
  // A datagram to an address neither side owns is dropped before `deliver_if` sees it, so a
  // counting filter does not count it.
  if (to == nullptr || !deliver_if(transmit)) return;
  auto message = StunMessage::parse(transmit.contents);
  if (!message) return;
  ++delivered;
  to->agent->handle_stun(now, transmit.proto, transmit.source, transmit.destination, *message);
  to->agent->handle_timeout(now);
}

void IcePairHarness::collect() {
  for (IceSide* side : {&a, &b}) {
    while (auto t = side->agent->poll_transmit()) in_flight_.push_back(InFlight{now + latency, std::move(*t)});
  }
}

void IcePairHarness::step() {
  a.agent->handle_timeout(now);
  b.agent->handle_timeout(now);
  collect();
  while (true) {
    // Searched from the front after each delivery, because `collect` may grow the vector and
    // invalidate iterators. With zero latency a reply is due at once and is delivered in this same
    // round; with 50 ms, a request and its reply need two later rounds.
    auto due = std::find_if(in_flight_.begin(), in_flight_.end(), [&](const InFlight& f) { return f.arrives <= now; });
    if (due == in_flight_.end()) break;
    IceTransmit t = std::move(due->transmit);
    in_flight_.erase(due);
    deliver(std::move(t));
    collect();
  }
  a.drain_events();
  b.drain_events();
}

bool IcePairHarness::run_until(const std::function<bool()>& done, Duration limit) {
  Instant end = now + limit;
  while (true) {
    step();
    if (done()) return true;
    OptInstant next;
    for (IceSide* side : {&a, &b}) {
      OptInstant t = side->agent->poll_timeout();
      if (t && (!next || *t < *next)) next = t;
    }
    for (const auto& f : in_flight_) {
      if (!next || f.arrives < *next) next = f.arrives;
    }
    // A deadline exactly at `end` still gets its round. With nothing scheduled, waiting longer
    // could change nothing.
    if (!next || *next > end) return false;
    // An overdue deadline repeats the round at the same instant instead of turning the clock back.
    // Otherwise the clock jumps: with a timeout in 50 ms and an arrival in 30 ms, it moves 30 ms.
    now = std::max(now, *next);
  }
}

}  // namespace telvo::rtc::testing
