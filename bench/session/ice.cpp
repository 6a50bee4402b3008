// The ICE agent's costs: two agents in memory reaching a nominated pair with
// ten candidates a side and 10 ms one-way delay (simulated time, so the
// figure is CPU time; the simulated time to nomination is a counter), and
// one binding request handled and answered.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/session/ice/ice_agent.h"
#include "tests/engine/session/ice/ice_harness.h"

namespace {

using namespace std::chrono_literals;
using telvo::Candidate;
using telvo::Instant;
using telvo::SocketAddr;
using telvo::TransportProtocol;
using telvo::rtc::IceAgent;
using telvo::rtc::StunClass;
using telvo::rtc::StunMessage;
namespace t = telvo::rtc::testing;

Candidate host(const std::string& text) {
  // Both steps go through value(), so the text must be a valid address with a port.
  return Candidate::host(SocketAddr::parse(text).value(), TransportProtocol::udp).value();
}

void BM_TwoAgentsNominate10x10(benchmark::State& state) {
  double simulated_ms = 0;
  double datagrams = 0;
  for (auto _ : state) {
    // Timing is not paused for setup, so creating the agents, exchanging credentials and adding
    // candidates all count towards the figure.
    t::IcePairHarness h(t::make_agent(1), t::make_agent(2));
    // Only one side is made controlling, since in ICE the controlling agent is the one that
    // nominates.
    h.a.agent->set_controlling(true);
    h.latency = 10ms;
    h.exchange_credentials();
    for (int i = 0; i < 10; ++i) {
      // The last octet runs from 1 to 10 and the two sides use different third octets, so all
      // twenty addresses differ.
      h.add_candidate(h.a, host("10.0.0." + std::to_string(i + 1) + ":1000"));
      h.add_candidate(h.b, host("10.0.1." + std::to_string(i + 1) + ":2000"));
    }
    Instant start = h.now;
    bool done = h.run_until([&] { return h.both_nominated(); }, 30s);
    if (!done) state.SkipWithError("no nomination");
    // Assigned rather than summed, so both counters report the last iteration, not an average.
    simulated_ms = static_cast<double>((h.now - start) / 1ms);
    datagrams = static_cast<double>(h.delivered);
  }
  state.counters["simulated_ms"] = simulated_ms;
  state.counters["datagrams"] = datagrams;
}
BENCHMARK(BM_TwoAgentsNominate10x10)->Unit(benchmark::kMicrosecond);

void BM_BindingRequestAnswered(benchmark::State& state) {
  auto a = t::make_agent(1);
  auto b = t::make_agent(2);
  b->set_remote_credentials(a->local_credentials());
  b->add_local_candidate(host("10.0.0.2:2000"));
  // A STUN check names the receiver's fragment first, then the sender's; b receives this one, so
  // its fragment leads.
  std::string username = b->local_credentials().ufrag + ":" + a->local_credentials().ufrag;
  StunMessage request;
  request.cls = StunClass::Request;
  request.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  request.username = username;
  request.priority = 1853824767;
  request.ice_controlling = a->tie_breaker();
  // The request is keyed with the receiver's password, as ICE requires for checks sent to b.
  auto wire = t::to_wire(request, b->local_credentials().pass);
  SocketAddr from = SocketAddr::parse("10.0.0.1:1000").value();
  SocketAddr to = SocketAddr::parse("10.0.0.2:2000").value();
  Instant now;
  // The time never advances and the wire bytes are reused, so every pass handles the same request,
  // transaction id included.
  for (auto _ : state) {
    b->handle_stun(now, TransportProtocol::udp, from, to, wire.message);
    auto reply = b->poll_transmit();
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BindingRequestAnswered);

}  // namespace
