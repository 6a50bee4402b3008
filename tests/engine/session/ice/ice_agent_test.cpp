/*
 * Tests the ICE agent without sockets or a real clock: time is a value passed to each call, and
 * datagrams are taken from `poll_transmit` and handed to `handle_stun`. Two-agent tests let the
 * harness carry packets between both sides. The fixtures keep one agent and play the peer by hand,
 * which gives exact control over timing, signatures and lost answers. An agent acts when
 * `handle_timeout` is called, and `poll_timeout` names the next moment to do so, so the tests jump
 * from deadline to deadline.
 */
#include "engine/session/ice/ice_agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/engine/session/ice/ice_harness.h"

namespace telvo::rtc {
namespace {

using namespace std::chrono_literals;
using testing::IcePairHarness;
using testing::make_agent;
using testing::to_wire;

SocketAddr addr(const char* text) { return SocketAddr::parse(text).value(); }
Candidate host(const char* text) { return Candidate::host(addr(text), TransportProtocol::udp).value(); }
Candidate relay(const char* address, const char* local) {
  return Candidate::relayed(addr(address), addr(local), TransportProtocol::udp).value();
}

std::vector<StunMessage> parsed(std::vector<IceTransmit>& transmits) {
  std::vector<StunMessage> out;
  for (auto& t : transmits) out.push_back(StunMessage::parse(t.contents).value());
  return out;
}

// Empties the agent's send queue, so a second call gives only what was produced in between.
std::vector<IceTransmit> drain(IceAgent& agent) {
  std::vector<IceTransmit> out;
  while (auto t = agent.poll_transmit()) out.push_back(std::move(*t));
  return out;
}

// A binding request as the peer `from` would send it to `to`.
StunMessage request_from(const IceAgent& from, const IceAgent& to, const TransactionId& tid, std::string& username) {
  // The receiver's ufrag comes first, then the sender's. The string belongs to the caller and so
  // outlives the message built here.
  username = to.local_credentials().ufrag + ":" + from.local_credentials().ufrag;
  StunMessage m;
  m.cls = StunClass::Request;
  m.transaction_id = tid;
  m.username = username;
  m.priority = 1853824767;
  // The request claims the controlling role, which makes it a role conflict for an agent that is
  // controlling too.
  m.ice_controlling = from.tie_breaker();
  return m;
}

struct NominationCase {
  const char* name;
  std::vector<Candidate> a_local;
  std::vector<Candidate> b_local;
  bool b_lite;
  IceAgentEvent::NominatedSend expected_a;  // the pair the controlling side sends on
  // Completed, or connected while other answered pairs stay possible.
  IceConnectionState settled = IceConnectionState::Completed;
};

// Each case runs once with instant delivery and once with 20 ms each packet, since the order of
// checks and answers differs between the two. Only A is told to control, so A chooses the pair and
// B has to follow.
TEST(IceAgentPair, BothSidesNominateTheSamePair) {
  std::vector<NominationCase> cases = {
      {"host to host",
       {host("10.0.0.1:1000")},
       {host("10.0.0.2:2000")},
       false,
       {TransportProtocol::udp, addr("10.0.0.1:1000"), addr("10.0.0.2:2000")}},
      {"relay only",
       {relay("203.0.113.1:3000", "10.0.0.1:1000")},
       {relay("198.51.100.2:4000", "10.0.0.2:2000")},
       false,
       {TransportProtocol::udp, addr("203.0.113.1:3000"), addr("198.51.100.2:4000")}},
      {"host preferred over relay",
       {relay("203.0.113.1:3000", "10.0.0.1:1000"), host("10.0.0.1:1000")},
       {host("10.0.0.2:2000"), relay("198.51.100.2:4000", "10.0.0.2:2000")},
       false,
       {TransportProtocol::udp, addr("10.0.0.1:1000"), addr("10.0.0.2:2000")},
       IceConnectionState::Connected},
      {"lite controlled peer",
       {host("10.0.0.1:1000")},
       {host("10.0.0.2:2000")},
       true,
       {TransportProtocol::udp, addr("10.0.0.1:1000"), addr("10.0.0.2:2000")}},
  };
  for (auto& c : cases) {
    for (Duration latency : {Duration::zero(), Duration(20ms)}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", latency " << latency.count() << " ns");
      IcePairHarness h(make_agent(1), make_agent(2, c.b_lite));
      h.latency = latency;
      h.a.agent->set_controlling(true);
      h.exchange_credentials();
      for (auto& cand : c.a_local) h.add_candidate(h.a, cand);
      for (auto& cand : c.b_local) h.add_candidate(h.b, cand);
      ASSERT_TRUE(h.run_until([&] { return h.both_nominated(); }, 10s));
      EXPECT_EQ(*h.a.nominated, c.expected_a);
      EXPECT_EQ(*h.b.nominated,
                (IceAgentEvent::NominatedSend{TransportProtocol::udp, c.expected_a.destination, c.expected_a.source}));
      // The condition never holds, so this just lets five more simulated seconds pass. The final
      // state can come later than the nomination.
      h.run_until([] { return false; }, 5s);
      EXPECT_EQ(h.a.agent->state(), c.settled);
      EXPECT_EQ(h.b.agent->state(), c.settled);
      ASSERT_NE(h.b.agent->nominated_pair(), nullptr);
      EXPECT_EQ(h.b.agent->nominated_pair()->state, PairState::Succeeded);
    }
  }
}

// With a single pair nothing else stays possible once it is nominated, so the state goes from
// checking to completed without reporting connected in between.
TEST(IceAgentPair, StateSequenceOfAOnePairConnection) {
  IcePairHarness h(make_agent(1), make_agent(2));
  h.a.agent->set_controlling(true);
  EXPECT_EQ(h.a.agent->poll_timeout(), std::nullopt);  // no deadline before the first step
  h.exchange_credentials();
  h.add_candidate(h.a, host("10.0.0.1:1000"));
  h.add_candidate(h.b, host("10.0.0.2:2000"));
  h.run_until([] { return false; }, 5s);
  using S = IceConnectionState;
  EXPECT_EQ(h.a.states, (std::vector<S>{S::Checking, S::Completed}));
  EXPECT_EQ(h.b.states, (std::vector<S>{S::Checking, S::Completed}));
}

TEST(IceAgentPair, TwoSucceededPairsAreConnectedNotCompleted) {
  // A second working path keeps the state at connected: it is still possible.
  IcePairHarness h(make_agent(1), make_agent(2));
  h.a.agent->set_controlling(true);
  h.exchange_credentials();
  h.add_candidate(h.a, host("10.0.0.1:1000"));
  // Two local addresses and one remote address make two pairs, and the harness lets both succeed.
  h.add_candidate(h.a, host("10.0.0.3:1000"));
  h.add_candidate(h.b, host("10.0.0.2:2000"));
  h.run_until([] { return false; }, 5s);
  using S = IceConnectionState;
  EXPECT_EQ(h.a.states, (std::vector<S>{S::Checking, S::Connected}));
}

// Whichever role both sides claim, the one with the larger tie-breaker must end up controlling.
// With two controlling agents the smaller one gives way; with two controlled agents the larger one
// takes over.
TEST(IceAgentPair, RoleConflictsResolveByTieBreaker) {
  for (bool both_controlling : {true, false}) {
    SCOPED_TRACE(both_controlling ? "both controlling" : "both controlled");
    IcePairHarness h(make_agent(11), make_agent(12));
    h.a.agent->set_controlling(both_controlling);
    h.b.agent->set_controlling(both_controlling);
    bool a_larger = h.a.agent->tie_breaker() > h.b.agent->tie_breaker();
    uint64_t role_conflicts = 0;
    // The delivery filter serves as a tap here: it counts the 487 answers and returns true, so no
    // packet is lost.
    h.deliver_if = [&](const IceTransmit& t) {
      auto m = StunMessage::parse(t.contents).value();
      if (m.cls == StunClass::Failure && m.error && m.error->code == 487) ++role_conflicts;
      return true;
    };
    h.exchange_credentials();
    h.add_candidate(h.a, host("10.0.0.1:1000"));
    h.add_candidate(h.b, host("10.0.0.2:2000"));
    ASSERT_TRUE(h.run_until([&] { return h.both_nominated(); }, 10s));
    EXPECT_EQ(h.a.agent->controlling(), a_larger);
    EXPECT_EQ(h.b.agent->controlling(), !a_larger);
    EXPECT_GE(role_conflicts, 1u);
    // The conflict must also leave both sides on one pair, not each on a choice of its own.
    EXPECT_EQ(h.a.nominated->source, h.b.nominated->destination);
  }
}

TEST(IceAgentPair, ControllingSideWithLargerTieBreakerAnswers487AndStays) {
  auto a = make_agent(11);
  auto b = make_agent(12);
  // The tie-breakers come from the agents, so the test sorts the two by value and does not assume
  // which one is larger.
  IceAgent& larger = a->tie_breaker() > b->tie_breaker() ? *a : *b;
  IceAgent& smaller = &larger == a.get() ? *b : *a;
  larger.set_controlling(true);
  larger.set_remote_credentials(smaller.local_credentials());
  larger.add_local_candidate(host("10.0.0.1:1000"));
  std::string username;
  // The request comes from the smaller side and says it is controlling, as the receiver also does.
  StunMessage req = request_from(smaller, larger, TransactionId{7}, username);
  auto wire = to_wire(req, larger.local_credentials().pass);
  larger.handle_stun(Instant(), TransportProtocol::udp, addr("10.0.0.2:2000"), addr("10.0.0.1:1000"), wire.message);
  auto out = drain(larger);
  // No timeout step has run, so none of the agent's own checks can be in the queue. The single
  // packet is the direct answer to the request.
  ASSERT_EQ(out.size(), 1u);
  auto reply = StunMessage::parse(out[0].contents).value();
  EXPECT_EQ(reply.cls, StunClass::Failure);
  EXPECT_EQ(reply.error->code, 487);
  EXPECT_EQ(reply.error->reason, "Role Conflict");
  // The error answer is signed with the answering agent's own password, the same one that signed
  // the request. A peer could not trust a role change without it.
  EXPECT_TRUE(reply.check_integrity(std::span(reinterpret_cast<const uint8_t*>(larger.local_credentials().pass.data()),
                                              larger.local_credentials().pass.size()),
                                    *testing::test_hmac()));
  EXPECT_EQ(out[0].destination, addr("10.0.0.2:2000"));
  EXPECT_TRUE(larger.controlling());
}

// An agent B that heard nothing of A yet, and A's requests made by hand.
struct EarlyRequests : ::testing::Test {
  std::unique_ptr<IceAgent> a = make_agent(1);
  std::unique_ptr<IceAgent> b = make_agent(2);
  std::string username;
  // Keeps every request until the test ends, since B may queue one and answer it in a later step.
  std::vector<testing::WireMessage> held;

  void SetUp() override { b->add_local_candidate(host("10.0.0.2:2000")); }
  void send(Instant at, uint8_t id, const char* from = "10.0.0.1:1000") {
    // A request is signed with the password of the agent that receives it, here B's.
    held.push_back(to_wire(request_from(*a, *b, TransactionId{id}, username), b->local_credentials().pass));
    b->handle_stun(at, TransportProtocol::udp, addr(from), addr("10.0.0.2:2000"), held.back().message);
  }
  // The transaction ids of the success responses B sent.
  std::vector<uint8_t> answered() {
    auto out = drain(*b);
    std::vector<uint8_t> ids;
    for (auto& m : parsed(out)) {
      // B may send checks of its own as well, so only success responses count. The id given to
      // `send` is the first byte of the transaction id.
      if (m.cls == StunClass::Success) ids.push_back(m.transaction_id[0]);
    }
    return ids;
  }
};

// Without A's credentials B cannot finish handling a request, but losing it would delay the
// connection until A repeats it. The requests therefore wait, and are answered in the order they
// arrived.
TEST_F(EarlyRequests, QueuedUntilCredentialsThenAnswered) {
  Instant t0;
  send(t0, 1);
  send(t0, 2);
  b->handle_timeout(t0);
  EXPECT_TRUE(answered().empty());
  size_t discovered = 0;
  while (auto e = b->poll_event()) discovered += std::holds_alternative<IceAgentEvent::DiscoveredRecv>(e->value);
  EXPECT_EQ(discovered, 1u);                // one report per source
  EXPECT_EQ(b->poll_timeout(), t0 + 50ms);  // queued requests keep the agent awake
  b->set_remote_credentials(a->local_credentials());
  b->handle_timeout(t0 + 1s);
  EXPECT_EQ(answered(), (std::vector<uint8_t>{1, 2}));
  // The sender became a peer-reflexive remote candidate with a pair.
  ASSERT_EQ(b->remote_candidates().size(), 1u);
  EXPECT_EQ(b->remote_candidates()[0].explicit_foundation, "tmp_prflx");
  EXPECT_EQ(b->pairs().size(), 1u);
}

// Both requests sit in the queue when the credentials arrive. At 22 s the second one is 21 s old,
// just inside the limit, so it is the one that gets an answer.
TEST_F(EarlyRequests, TooOldRequestsAreDropped) {
  Instant t0;
  send(t0, 1);
  send(t0 + 1s, 2);
  b->set_remote_credentials(a->local_credentials());
  b->handle_timeout(t0 + 22s);  // the first is 22 s old, beyond 21.5 s
  EXPECT_EQ(answered(), std::vector<uint8_t>{2});
}

// Ids 0 to 100 make 101 requests, one more than the queue holds. The oldest, id 0, gives way and
// the rest keep their order.
TEST_F(EarlyRequests, QueueKeepsTheNewestHundred) {
  Instant t0;
  for (int i = 0; i < 101; ++i) send(t0, static_cast<uint8_t>(i));
  b->set_remote_credentials(a->local_credentials());
  b->handle_timeout(t0);
  auto ids = answered();
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 100);
}

TEST_F(EarlyRequests, UnauthenticatedOrForeignRequestsGetNoAnswer) {
  // With the credentials known, a request is judged at once, so a missing answer means a refusal
  // and not a request still waiting in the queue.
  b->set_remote_credentials(a->local_credentials());
  struct Case {
    const char* name;
    std::string username;
    std::string pass;
  };
  std::string good = b->local_credentials().ufrag + ":" + a->local_credentials().ufrag;
  // Each case spoils one thing and leaves the others right: the first half of the username, the
  // second half, or the key of the signature.
  std::vector<Case> cases = {
      {"other local ufrag", "someoneelse:" + a->local_credentials().ufrag, b->local_credentials().pass},
      {"other remote ufrag", b->local_credentials().ufrag + ":someoneelse", b->local_credentials().pass},
      {"wrong password", good, "not-the-password-at-all"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    StunMessage m = request_from(*a, *b, TransactionId{9}, username);
    m.username = c.username;
    auto wire = to_wire(m, c.pass);
    b->handle_stun(Instant(), TransportProtocol::udp, addr("10.0.0.1:1000"), addr("10.0.0.2:2000"), wire.message);
    EXPECT_TRUE(answered().empty());
  }
  // A refused request must leave no trace, or a stranger could fill the agent with candidates.
  EXPECT_TRUE(b->remote_candidates().empty());
  EXPECT_FALSE(b->poll_event().has_value());  // nothing was discovered either
}

TEST_F(EarlyRequests, LearntCandidateIsReplacedInPlaceBySignalledOne) {
  b->set_remote_credentials(a->local_credentials());
  // The credentials are already set, so the sender becomes a remote candidate inside
  // `handle_stun`, without a timeout step.
  send(Instant(), 1);
  ASSERT_EQ(b->remote_candidates().size(), 1u);
  uint64_t learnt_priority = b->pairs().at(0).priority;
  auto signalled = host("10.0.0.1:1000");
  // Lies above the 1853824767 that the request carried, so the pair's priority has to rise once
  // the signalled candidate takes over.
  signalled.explicit_priority = 2130706431;
  b->add_remote_candidate(signalled);
  ASSERT_EQ(b->remote_candidates().size(), 1u);
  EXPECT_EQ(b->remote_candidates()[0].kind, CandidateKind::Host);
  ASSERT_EQ(b->pairs().size(), 1u);
  // Pairs refer to remote candidates by index. Replacing the candidate in its slot keeps the
  // existing pair valid and avoids a second pair for the same address.
  EXPECT_EQ(b->pairs()[0].remote, 0u);
  EXPECT_EQ(b->pairs()[0].remote_kind, CandidateKind::Host);
  EXPECT_GT(b->pairs()[0].priority, learnt_priority);
}

TEST_F(EarlyRequests, PeerReflexiveRemoteCandidatesAreCapped) {
  b->set_remote_credentials(a->local_credentials());
  for (int i = 0; i < 150; ++i) {
    std::string from = "10.0.1." + std::to_string(i + 1) + ":1000";
    send(Instant(), static_cast<uint8_t>(i), from.c_str());
  }
  EXPECT_EQ(b->remote_candidates().size(), IceAgent::kMaxPeerReflexive);
}

// Agent A alone with one host pair; the test plays the peer.
struct LonePair : ::testing::Test {
  std::unique_ptr<IceAgent> a = make_agent(1);
  IceCreds peer{"peerufragpeerufr", "peerpasswordpeerpasswo"};
  Instant t0;
  // Read by `SetUp`. A test that needs the other role changes it, makes a new agent and calls
  // `SetUp` again.
  bool controlling = true;

  void SetUp() override {
    a->set_controlling(controlling);
    a->set_remote_credentials(peer);
    a->add_local_candidate(host("10.0.0.1:1000"));
    a->add_remote_candidate(host("10.0.0.2:2000"));
  }
  // Runs A's timeouts for `span`; answers the checks whose ordinal (from 0)
  // `answer` picks, with `mapped` as the address the peer saw. Gives the
  // send offsets of the checks in milliseconds.
  std::vector<int64_t> run(Duration span, const std::function<bool(size_t)>& answer,
                           std::optional<SocketAddr> mapped = std::nullopt) {
    std::vector<int64_t> sent;
    // Every call counts from `t0` again. Time then jumps straight to the agent's next deadline, so
    // half a minute of checks takes no real time, and a deadline equal to the end of the span
    // still runs.
    Instant now = t0;
    while (now <= t0 + span) {
      a->handle_timeout(now);
      for (auto& t : drain(*a)) {
        auto check = StunMessage::parse(t.contents).value();
        sent.push_back((now - t0) / 1ms);
        // The check has just been recorded, so its ordinal is the size less one. An unpicked check
        // is simply lost.
        if (!answer(sent.size() - 1)) continue;
        StunMessage reply;
        reply.cls = StunClass::Success;
        // The transaction id is what ties the answer to its check.
        reply.transaction_id = check.transaction_id;
        // Without `mapped` the peer reports the address the check was sent from, as it would with
        // no address translation between them.
        reply.xor_mapped_address = mapped.value_or(t.source);
        auto wire = to_wire(reply, peer.pass);
        // The answer travels the other way, so the check's destination is now the source.
        a->handle_stun(now, t.proto, t.destination, t.source, wire.message);
      }
      OptInstant next = a->poll_timeout();
      if (!next) break;
      now = *next;
    }
    return sent;
  }
};

// With no answers the gaps are 250, 500, 1000 and 2000 ms, then 3000 ms each, and the ninth check
// falls at 15750 ms.
TEST_F(LonePair, CheckScheduleFollowsTheBackOff) {
  struct Case {
    const char* name;
    std::function<bool(size_t)> answer;
    std::vector<int64_t> expected;
  };
  std::vector<Case> cases = {
      {"never answered", [](size_t) { return false; }, {0, 250, 750, 1750, 3750, 6750, 9750, 12750, 15750}},
      // After answers stop, the unanswered run restarts the back-off.
      {"answered six times", [](size_t i) { return i < 6; }, {0, 250, 750, 1750, 3750, 6750, 9750, 12750, 13250}},
      // Three held, newest answered: the next check follows after 1000 ms.
      {"answered third", [](size_t i) { return i == 2; }, {0, 250, 750, 1750}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Controlled, so that no nomination jumps the schedule.
    a = make_agent(1);
    // The fixture's first `SetUp` made the old agent controlling, so the role has to change before
    // `SetUp` runs on the new one.
    controlling = false;
    SetUp();
    auto sent = run(std::chrono::milliseconds(c.expected.back()), c.answer);
    // Only surplus checks are cut off. A run with too few keeps its shorter length and fails the
    // comparison.
    sent.resize(std::min(sent.size(), c.expected.size()));
    EXPECT_EQ(sent, c.expected);
  }
}

TEST_F(LonePair, UnansweredPairEndsInDisconnected) {
  // Long enough for all nine checks and the wait after the last one, which end at 18.75 s.
  run(30s, [](size_t) { return false; });
  std::vector<IceConnectionState> states;
  while (auto e = a->poll_event()) {
    if (auto* s = std::get_if<IceAgentEvent::IceConnectionStateChange>(&e->value)) states.push_back(s->state);
  }
  using S = IceConnectionState;
  EXPECT_EQ(states, (std::vector<S>{S::Checking, S::Disconnected}));
  EXPECT_TRUE(a->pairs().empty());
  // Without pairs the agent only wakes every 3 s.
  OptInstant next = a->poll_timeout();
  // Steps exactly at the deadline, so the next one shows the idle interval in full.
  a->handle_timeout(*next);
  EXPECT_EQ(a->poll_timeout(), *next + 3s);
}

TEST_F(LonePair, DisconnectWaitsForTheLastCheckAndThePeersRequests) {
  // 9 unanswered checks, the last at 15.75 s: the pair is pruned at 18.75 s.
  run(18749ms, [](size_t) { return false; });
  EXPECT_EQ(a->pairs().size(), 1u);
  // `run` stops before a deadline outside its span, so the deciding step is made by hand. One
  // millisecond separates the kept pair from the removed one.
  a->handle_timeout(t0 + 18750ms);
  EXPECT_TRUE(a->pairs().empty());
  EXPECT_EQ(a->state(), IceConnectionState::Disconnected);
}

TEST_F(LonePair, MappedAddressLearnsPeerReflexiveLocalOnce) {
  // Here the peer reports the host's own address, which the agent already knows.
  run(1s, [](size_t) { return true; });
  EXPECT_EQ(a->local_candidates().size(), 1u) << "the host's own address is no new candidate";

  run(
      60s, [](size_t) { return true; }, addr("203.0.113.9:5000"));
  // Many answers in the second run report the same new address, yet it is stored once, beside the
  // host candidate.
  ASSERT_EQ(a->local_candidates().size(), 2u);
  const Candidate& learnt = a->local_candidates()[1];
  EXPECT_EQ(learnt.kind, CandidateKind::PeerReflexive);
  // The agent still sends from the host socket; the learnt address is only how the peer sees it.
  EXPECT_EQ(learnt.base, addr("10.0.0.1:1000"));
  EXPECT_EQ(learnt.explicit_priority, a->local_candidates()[0].prio(true));
  ASSERT_EQ(a->pairs().size(), 1u);  // learnt, not paired
  // The pair keeps its host candidate and notes the index of the learnt one, so the same path is
  // not checked twice.
  EXPECT_EQ(a->pairs()[0].discovered_local, 1u);
}

TEST_F(LonePair, PeerReflexiveLocalCandidatesAreCapped) {
  size_t n = 0;
  Instant now = t0;
  for (int i = 0; i < 150; ++i) {
    a->handle_timeout(now);
    for (auto& t : drain(*a)) {
      auto check = StunMessage::parse(t.contents).value();
      StunMessage reply;
      reply.cls = StunClass::Success;
      reply.transaction_id = check.transaction_id;
      // Each answer reports another port, 1000, 1001 and so on, so each would be a new candidate
      // if there were no cap.
      reply.xor_mapped_address = SocketAddr(addr("203.0.113.9:1").ip(), static_cast<uint16_t>(1000 + n++));
      auto wire = to_wire(reply, peer.pass);
      a->handle_stun(now, t.proto, t.destination, t.source, wire.message);
    }
    now = a->poll_timeout().value();
  }
  // Makes sure that enough different addresses were offered for the cap to be what stopped the
  // growth.
  EXPECT_GE(n, 120u);
  // The one on top of the cap is the host candidate, which does not count as learnt.
  EXPECT_EQ(a->local_candidates().size(), 1 + IceAgent::kMaxPeerReflexive);
}

// `SetUp` gave one remote candidate and the loop adds five, so six pairs are waiting. Each call
// sends one check, even when the time has not moved, which spreads the checks out.
TEST_F(LonePair, AtMostOneCheckPerStep) {
  for (int i = 3; i < 8; ++i) a->add_remote_candidate(host(("10.0.0." + std::to_string(i) + ":2000").c_str()));
  a->handle_timeout(t0);
  EXPECT_EQ(drain(*a).size(), 1u);
  a->handle_timeout(t0);
  EXPECT_EQ(drain(*a).size(), 1u);
}

TEST_F(LonePair, NewPairIsDueFiftyMillisecondsAfterTheStep) {
  a->handle_timeout(t0);
  drain(*a);
  a->add_remote_candidate(host("10.0.0.3:2000"));
  // The new pair needs a check but has to wait for the pace between steps; without it the agent
  // could sleep until the first pair's next check.
  EXPECT_EQ(a->poll_timeout(), t0 + 50ms);
}

TEST(IceAgentSafety, UnwritableCheckIsSkipped) {
  auto a = make_agent(1);
  a->set_controlling(true);
  // A ufrag of 600 bytes makes the username longer than STUN allows, so no check can be written at
  // all.
  a->set_remote_credentials(IceCreds{std::string(600, 'u'), "peerpasswordpeerpasswo"});
  a->add_local_candidate(host("10.0.0.1:1000"));
  a->add_remote_candidate(host("10.0.0.2:2000"));
  Instant now;
  for (int i = 0; i < 40; ++i) {
    a->handle_timeout(now);
    EXPECT_FALSE(a->poll_transmit().has_value());
    // Each step still has to name a next deadline. An agent that kept retrying the unwritable
    // check without one would stop here with an exception.
    now = a->poll_timeout().value();
  }
  // The pair runs out like one whose checks are never answered, so the failure ends in a state the
  // session can see.
  EXPECT_EQ(a->state(), IceConnectionState::Disconnected);
}

// The pair priority is 2^32 times the smaller value, plus twice the larger, plus 1 when the first
// argument is greater. Values are limited to 1 through 0x7FFFFFFF first, which keeps the sum
// within 64 bits.
TEST(IceAgentSafety, PairPriorityStaysInRange) {
  constexpr uint32_t kMax = 0x7FFFFFFF;
  // Out-of-range priorities count as the nearest valid one, so no wrap.
  EXPECT_EQ(pair_priority(0xFFFFFFFF, 0xFFFFFFFF), pair_priority(kMax, kMax));
  EXPECT_EQ(pair_priority(0, 5), pair_priority(1, 5));
  EXPECT_GT(pair_priority(0xFFFFFFFF, 0xFFFFFFFF), pair_priority(kMax - 1, kMax));
  // RFC 8445 section 6.1.2.3 with G > D.
  EXPECT_EQ(pair_priority(10, 3), (uint64_t{3} << 32) + 20 + 1);
  // The smaller value is 3 and twice the larger is 20, as with the arguments swapped. The final 1
  // is absent because the first argument is not the greater one, so the two orders stay distinct.
  EXPECT_EQ(pair_priority(3, 10), (uint64_t{3} << 32) + 20);
}

TEST(IceAgentPairs, LimitKeepsTheBestHundred) {
  auto a = make_agent(1);
  for (int i = 0; i < 12; ++i) a->add_local_candidate(host(("10.0.0." + std::to_string(i + 1) + ":1000").c_str()));
  for (int i = 0; i < 10; ++i) {
    auto c = host(("10.0.1." + std::to_string(i + 1) + ":2000").c_str());
    // These values lie far below any host's own priority, so the remote side is the smaller one in
    // each pair and decides its rank. The local side only orders pairs that share a remote.
    c.explicit_priority = 1000 + i;
    a->add_remote_candidate(c);
  }
  const auto& pairs = a->pairs();
  // Twelve local and ten remote candidates could form 120 pairs, so twenty have to go.
  ASSERT_EQ(pairs.size(), 100u);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(),
                             [](const CandidatePair& x, const CandidatePair& y) { return x.priority > y.priority; }));
  // The two weakest remotes (priorities 1000, 1001) lose their pairs with
  // the lowest-preference locals; the best remote keeps all twelve.
  EXPECT_EQ(std::count_if(pairs.begin(), pairs.end(), [](const CandidatePair& p) { return p.remote == 9; }), 12);
  EXPECT_LT(std::count_if(pairs.begin(), pairs.end(), [](const CandidatePair& p) { return p.remote == 0; }), 12);
}

TEST(IceAgentCandidates, LocalCandidateRules) {
  auto lite = make_agent(1, true);
  auto srflx = Candidate::server_reflexive(addr("203.0.113.1:1000"), addr("10.0.0.1:1000"), TransportProtocol::udp);
  // A lite agent takes host candidates only.
  EXPECT_FALSE(lite->add_local_candidate(*srflx).has_value());

  auto a = make_agent(2);
  auto first = a->add_local_candidate(host("10.0.0.1:1000"));
  ASSERT_TRUE(first.has_value());
  // The preference falls by two with each local candidate: 0xFFFE for the first and 0xFFFC for the
  // second. Earlier addresses therefore win between equal kinds.
  EXPECT_EQ(first->local_preference, 0xFFFEu);
  // The accepted candidate comes back with the agent's ufrag filled in, ready to be signalled.
  EXPECT_EQ(first->ufrag, a->local_credentials().ufrag);
  EXPECT_EQ(a->add_local_candidate(host("10.0.0.3:1000"))->local_preference, 0xFFFCu);
  // The same address again ranks lower (its index is higher): refused.
  EXPECT_FALSE(a->add_local_candidate(host("10.0.0.1:1000")).has_value());
}

TEST(IceAgentCandidates, UnusableRemoteCandidatesAreDropped) {
  auto a = make_agent(1);
  a->add_local_candidate(host("10.0.0.1:1000"));
  // The remote ufrag must be known, or a candidate with another one could not be recognised as
  // foreign.
  a->set_remote_credentials(IceCreds{"remoteufrag", "pw"});
  auto component2 = host("10.0.0.2:2000");
  component2.component = 2;
  auto zero_port = host("10.0.0.2:2000");
  zero_port.address.set_port(0);
  auto foreign = host("10.0.0.2:2000");
  foreign.ufrag = "someoneelse";
  Candidate mapped_zero = host("10.0.0.2:2000");
  mapped_zero.address = addr("[::ffff:0.0.0.0]:2000");
  // Each of these four differs from a usable candidate in one point: the component, the port, the
  // ufrag or an IPv4 zero address written in IPv6 form.
  std::vector<Candidate> unusable{component2, zero_port, foreign, mapped_zero};
  // The address rule of every remote candidate, whether it was trickled or
  // came in an answer: no checks to multicast, broadcast or link-local.
  for (const char* address : {"224.0.0.1:2000", "255.255.255.255:2000", "169.254.1.2:2000", "[ff02::1]:2000",
                              "[::ffff:224.0.0.1]:2000", "[::ffff:255.255.255.255]:2000", "[::]:2000"}) {
    Candidate c = host("10.0.0.2:2000");
    // The address is put into a finished candidate, so the refusal has to come from the agent
    // itself and not from parsing. The mapped forms show that an IPv4 address inside IPv6 falls
    // under the same rule.
    c.address = addr(address);
    unusable.push_back(c);
  }
  for (auto& c : unusable) a->add_remote_candidate(c);
  EXPECT_TRUE(a->remote_candidates().empty());
  EXPECT_TRUE(a->pairs().empty());
  auto own = host("10.0.0.2:2000");
  own.ufrag = "remoteufrag";
  a->add_remote_candidate(own);
  a->add_remote_candidate(own);  // a repeat is stored once
  ASSERT_EQ(a->remote_candidates().size(), 1u);
  // The ufrag has done its work once it matches and is not stored. This also makes the repeat
  // equal to the first entry.
  EXPECT_FALSE(a->remote_candidates()[0].ufrag.has_value());
  EXPECT_EQ(a->pairs().size(), 1u);
}

}  // namespace
}  // namespace telvo::rtc

namespace telvo::rtc {
namespace {

// The server-reflexive candidate has the same address and base as the host, so the two are
// redundant and the host wins by kind. Candidates are marked as discarded and not erased, since
// pairs refer to them by index.
TEST(IceAgentCandidates, BetterLocalCandidateReplacesAndDiscardedOneComesBack) {
  auto a = make_agent(1);
  a->add_remote_candidate(host("10.0.0.2:2000"));
  auto srflx =
      Candidate::server_reflexive(addr("10.0.0.1:1000"), addr("10.0.0.1:1000"), TransportProtocol::udp).value();
  ASSERT_TRUE(a->add_local_candidate(srflx).has_value());
  ASSERT_TRUE(a->add_local_candidate(host("10.0.0.1:1000")).has_value());
  EXPECT_TRUE(a->local_candidates()[0].discarded);
  ASSERT_EQ(a->pairs().size(), 1u);
  // The pair has moved to the host at index 1, because a pair must not point at a discarded
  // candidate.
  EXPECT_EQ(a->pairs()[0].local, 1u);
  // A discarded candidate may be offered again and takes its old slot, unlike a duplicate that is
  // still in use.
  auto back = a->add_local_candidate(srflx);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->kind, CandidateKind::ServerReflexive);
  EXPECT_EQ(a->local_candidates().size(), 2u);  // taken back, not stored twice
  EXPECT_FALSE(a->local_candidates()[0].discarded);
  // Both send from the same base: the host pair stays the only one.
  ASSERT_EQ(a->pairs().size(), 1u);
  EXPECT_EQ(a->pairs()[0].local, 1u);
}

// An ICE-lite controlled agent follows the peer's latest nomination and
// forgets pairs the peer stopped asking on.
TEST(IceAgentLite, FollowsLatestNominationAndDropsSilentPairs) {
  auto peer = make_agent(1);
  auto lite = make_agent(2, true);
  lite->set_remote_credentials(peer->local_credentials());
  lite->add_local_candidate(host("10.0.0.2:2000"));
  lite->add_local_candidate(host("10.0.0.3:2000"));
  std::string username;
  std::vector<testing::WireMessage> held;
  // Sends one signed request with the nomination flag to the given local address of the lite
  // agent, then steps the agent at the same moment.
  auto nominate_on = [&](Instant at, const char* to, uint8_t id) {
    StunMessage m = request_from(*peer, *lite, TransactionId{id}, username);
    m.use_candidate = true;
    held.push_back(to_wire(m, lite->local_credentials().pass));
    lite->handle_stun(at, TransportProtocol::udp, addr("10.0.0.1:1000"), addr(to), held.back().message);
    lite->handle_timeout(at);
    // A lite agent sends no checks of its own, so the answer is the only packet.
    EXPECT_EQ(drain(*lite).size(), 1u);  // answered
  };
  auto sends_from = [&]() -> std::optional<SocketAddr> {
    std::optional<SocketAddr> last;
    // Empties the event queue and keeps the last nomination, so each call reports only what
    // changed since the one before.
    while (auto e = lite->poll_event()) {
      if (auto* n = std::get_if<IceAgentEvent::NominatedSend>(&e->value)) last = n->source;
    }
    return last;
  };
  Instant t0;
  nominate_on(t0, "10.0.0.2:2000", 1);
  EXPECT_EQ(sends_from(), addr("10.0.0.2:2000"));
  nominate_on(t0 + 1s, "10.0.0.3:2000", 2);
  // The second nomination moves sending to the other address although the first pair still works.
  EXPECT_EQ(sends_from(), addr("10.0.0.3:2000"));
  EXPECT_EQ(lite->state(), IceConnectionState::Completed);  // lite completes at once
  EXPECT_EQ(lite->poll_timeout(), t0 + 4s);  // lite agents wake every 3 s
  // The peer keeps asking on the second pair only: the first is dropped.
  for (Instant at = t0 + 4s; at <= t0 + 16s; at += 4s) nominate_on(at, "10.0.0.3:2000", 3);
  // By the last request at 16 s the first pair has been silent since `t0`, while the second was
  // asked on every 4 s.
  ASSERT_EQ(lite->pairs().size(), 1u);
  EXPECT_EQ(lite->local_candidates()[lite->pairs()[0].local].address, addr("10.0.0.3:2000"));
}

}  // namespace
}  // namespace telvo::rtc
