// The TURN client against hand-made server answers under a simulated clock.
#include "carrier/turn/turn_client.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/common/byte_reader.h"

namespace telvo::carrier {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The span points into the string's own storage, so the string must outlive it. A temporary such
// as bytes_of("x") lasts to the end of the full call expression, which is enough for a direct
// argument; a span kept in a variable needs a named string behind it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
std::string text_of(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

// The addresses differ from one another, so a client that mixes up the mapped, relayed and peer
// address fails a comparison. Each parse result is dereferenced during static initialisation, so
// the literals must be valid.
const SocketAddr kServer = *SocketAddr::parse("192.0.2.10:3478");
const SocketAddr kMapped = *SocketAddr::parse("203.0.113.5:40000");
const SocketAddr kRelayed = *SocketAddr::parse("192.0.2.10:50000");
const SocketAddr kPeer = *SocketAddr::parse("198.51.100.7:6000");
const std::string kRealm = "example.org";
const std::string kNonce = "nonce-1";

// Builds the server's answers to the client's requests.
struct Answer {
  TurnMessage message;
  // Method and transaction id come from the request and only the class is chosen by the test. An
  // Allocate request (0x0003) answered with StunClass::Error therefore becomes type 0x0113. The
  // parse result is dereferenced unchecked, so `request` must be a well-formed STUN message.
  Answer(std::span<const uint8_t> request, StunClass cls)
      : message(stun_type(StunView::parse(request)->method(), cls), id_of(request)) {}
  static TransactionId id_of(std::span<const uint8_t> request) {
    TransactionId id;
    // The 12-byte id follows the 2-byte type, the 2-byte length and the 4-byte magic cookie, hence
    // offset 8.
    std::copy_n(request.begin() + 8, 12, id.begin());
    return id;
  }
  // Attributes go on the wire in call order, and returning the same object lets calls be chained
  // ahead of the finishing signed_with() or plain().
  Answer& attr(uint16_t type, std::span<const uint8_t> value) {
    message.add_attribute(type, value);
    return *this;
  }
  Answer& text(uint16_t type, const std::string& value) { return attr(type, bytes_of(value)); }
  Answer& error(uint16_t code) {
    // The code is split into a hundreds digit and a remainder: 438 becomes {0, 0, 4, 38}.
    const uint8_t value[4] = {0, 0, static_cast<uint8_t>(code / 100), static_cast<uint8_t>(code % 100)};
    return attr(stun_attr::kErrorCode, value);
  }
  Answer& lifetime(uint32_t s) {
    // Network byte order: 600 becomes {0, 0, 2, 0x58}.
    const uint8_t value[4] = {static_cast<uint8_t>(s >> 24), static_cast<uint8_t>(s >> 16),
                              static_cast<uint8_t>(s >> 8), static_cast<uint8_t>(s)};
    return attr(stun_attr::kLifetime, value);
  }
  Answer& address(uint16_t type, const SocketAddr& a) {
    message.add_xor_address(type, a);
    return *this;
  }
  // The integrity goes in last so that it covers every attribute added before it. Finishing moves
  // the message out, so an Answer yields one datagram and has to be built anew for the next.
  std::vector<uint8_t> signed_with(const LongTermKey& key) {
    message.add_integrity(key);
    return std::move(message).finish();
  }
  std::vector<uint8_t> plain() { return std::move(message).finish(); }
};

// Fixture that plays both server and clock. Tests pull a request out of the client, build an
// Answer from those bytes and hand it back through give(), moving `now` by hand in between. The
// helpers build on each other: make() creates a client, challenge() takes it through the 401,
// allocated() completes the allocation and bind_channel() adds a channel. Each of them expects the
// transmit queue to hold just the request it is about to answer.
class TurnClientTest : public ::testing::Test {
 protected:
  // Simulated time begins at 1000 s and moves only when a test assigns to it.
  Instant now = Instant::from_nanos(int64_t{1'000} * 1'000'000'000);
  uint8_t counter = 0;
  // Ids are predictable but distinct: the first is twelve 0 bytes, the next twelve 1 bytes, and so
  // on. The one-byte counter wraps, so values repeat after 256 ids.
  TransactionIdSource ids = [this](std::span<uint8_t> out) {
    for (auto& b : out) b = counter;
    ++counter;
  };
  // Derived from kRealm, so it fits a client only when the challenge carried that realm. A test
  // that sends another realm has to derive its own key.
  LongTermKey key = long_term_key("user", bytes_of(kRealm), "secret");

  // Credentials decide what the client does: with them it opens with an Allocate, without them it
  // is a plain STUN client that sends a Binding request.
  TurnClient make(bool with_credentials = true) {
    std::optional<TurnCredentials> creds;
    if (with_credentials) creds = TurnCredentials{"user", "secret"};
    return TurnClient(kServer, creds, now, ids);
  }

  // The one message the client queued; fails when there is not exactly one.
  std::vector<uint8_t> take_one(TurnClient& c) {
    // Popping before looking at has_transmit() makes a second queued message show up as a failure.
    // The checks are EXPECTs because ASSERT cannot be used in a function that returns a value;
    // with nothing queued the caller gets an empty vector.
    auto first = c.pop_transmit();
    EXPECT_TRUE(first.has_value());
    EXPECT_FALSE(c.has_transmit());
    return first.value_or(std::vector<uint8_t>{});
  }

  // A relayed payload in the result points into `datagram`, so the datagram must stay alive while
  // the payload is read.
  TurnReceived give(TurnClient& c, const std::vector<uint8_t>& datagram) { return c.handle_message(datagram, now); }

  // The 401 round: gives back the authenticated Allocate.
  std::vector<uint8_t> challenge(TurnClient& c) {
    // The 401 goes out unsigned: the long-term key depends on the realm, which the client learns
    // from this very answer.
    const auto first = take_one(c);
    EXPECT_EQ(give(c, Answer(first, StunClass::Error)
                          .error(401)
                          .text(stun_attr::kRealm, kRealm)
                          .text(stun_attr::kNonce, kNonce)
                          .plain())
                  .kind,
              TurnReceived::Kind::Consumed);
    return take_one(c);
  }

  // A TURN client with an allocation made through the 401 round.
  TurnClient allocated(std::optional<uint32_t> lifetime = 600) {
    auto c = make();
    const auto request = challenge(c);
    Answer a(request, StunClass::Success);
    a.address(stun_attr::kXorRelayedAddress, kRelayed).address(stun_attr::kXorMappedAddress, kMapped);
    // With nullopt the LIFETIME attribute is left out altogether, which puts the client on its
    // default lifetime.
    if (lifetime) a.lifetime(*lifetime);
    // From here on the realm is known to the client, so a success answer without a valid integrity
    // would be ignored and the state would stay Pending.
    give(c, std::move(a).signed_with(key));
    EXPECT_EQ(c.state(), TurnState::Done);
    return c;
  }

  // Binds a channel to `peer` and gives back its number.
  uint16_t bind_channel(TurnClient& c, const SocketAddr& peer) {
    std::vector<uint8_t> wire;
    const uint8_t data[1] = {0};
    // The first send to a new peer returns false and drops the data; its effect is the ChannelBind
    // request it queues, which is answered below. The client must already hold an allocation.
    EXPECT_FALSE(c.relay_send(peer, data, now, wire));
    const auto request = take_one(c);
    give(c, Answer(request, StunClass::Success).signed_with(key));
    // 0 stands for "not bound". It cannot be mistaken for a channel, since the numbers start at
    // 0x4000.
    return c.bound_channel(peer).value_or(0);
  }
};

TEST_F(TurnClientTest, AllocateWithTheLongTermCredentialRound) {
  auto c = make();
  const auto first = take_one(c);
  auto view = StunView::parse(first);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->type(), 0x0003);
  // Protocol number 17 (UDP) and three reserved zero bytes. The explicit length 4 is needed
  // because a string built from the bare literal would end at the first NUL.
  EXPECT_EQ(text_of(view->attribute(stun_attr::kRequestedTransport)->value), std::string("\x11\0\0\0", 4));
  EXPECT_FALSE(view->attribute(stun_attr::kMessageIntegrity).has_value());
  EXPECT_FALSE(view->attribute(stun_attr::kUsername).has_value());

  // The realm and nonce are taken byte for byte, also bytes that are not text.
  const std::string realm("re\0alm", 6), nonce(
                                             "\xff"
                                             "n",
                                             2);
  give(
      c,
      Answer(first, StunClass::Error).error(401).text(stun_attr::kRealm, realm).text(stun_attr::kNonce, nonce).plain());
  const auto second = take_one(c);
  view = StunView::parse(second);
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->type(), 0x0003);
  // The authenticated Allocate is a new transaction, not a retransmission, so its id must differ
  // from the first one's.
  EXPECT_NE(text_of(view->transaction_id()), text_of(StunView::parse(first)->transaction_id()));
  EXPECT_EQ(text_of(view->attribute(stun_attr::kUsername)->value), "user");
  EXPECT_EQ(text_of(view->attribute(stun_attr::kRealm)->value), realm);
  EXPECT_EQ(text_of(view->attribute(stun_attr::kNonce)->value), nonce);
  EXPECT_TRUE(view->integrity_matches(long_term_key("user", bytes_of(realm), "secret")));
  // The offset is that of the attribute's header: 4 header bytes plus a 20-byte HMAC-SHA1 make 24,
  // which must land exactly on the end of the message.
  EXPECT_EQ(view->attribute(stun_attr::kMessageIntegrity)->offset + 24, second.size());  // nothing after it

  // The fixture's key belongs to kRealm and would not verify here, so the answer is signed with a
  // key from the realm sent above.
  const auto key2 = long_term_key("user", bytes_of(realm), "secret");
  give(c, Answer(second, StunClass::Success)
              .address(stun_attr::kXorRelayedAddress, kRelayed)
              .address(stun_attr::kXorMappedAddress, kMapped)
              .lifetime(600)
              .signed_with(key2));
  EXPECT_EQ(c.state(), TurnState::Done);
  // The take_unreported_ calls hand out an address once and then return nothing, while relayed()
  // keeps returning it.
  EXPECT_EQ(c.take_unreported_relayed(), kRelayed);
  EXPECT_EQ(c.take_unreported_server_reflexive(), kMapped);
  EXPECT_FALSE(c.take_unreported_relayed().has_value());
  EXPECT_EQ(c.relayed(), kRelayed);
  EXPECT_FALSE(c.has_transmit());
}

TEST_F(TurnClientTest, ChallengeRoundsThatFail) {
  struct Case {
    const char* name;
    bool credentials;
    bool realm;
    bool nonce;
  } cases[] = {{"401 without NONCE", true, true, false},
               {"401 without REALM", true, false, true},
               {"401 to a client without credentials", false, true, true}};
  // Each row breaks one thing the retry needs: the nonce, the realm or the credentials. The client
  // must then fail at once, with no further request queued.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = make(k.credentials);
    const auto first = take_one(c);
    Answer a(first, StunClass::Error);
    a.error(401);
    if (k.realm) a.text(stun_attr::kRealm, kRealm);
    if (k.nonce) a.text(stun_attr::kNonce, kNonce);
    give(c, std::move(a).plain());
    EXPECT_EQ(c.state(), TurnState::Failed);
    EXPECT_FALSE(c.has_transmit());
  }
  // A second 401 once the realm is known fails the request too.
  auto c = make();
  const auto second = challenge(c);
  // This 401 is unsigned and still takes effect, unlike the unsigned 403 in
  // AnswersWithoutProofAreIgnoredOnceTheRealmIsKnown. Failing here stops the client from answering
  // challenges without end.
  give(c, Answer(second, StunClass::Error)
              .error(401)
              .text(stun_attr::kRealm, "other")
              .text(stun_attr::kNonce, "n")
              .plain());
  EXPECT_EQ(c.state(), TurnState::Failed);
  EXPECT_FALSE(c.has_transmit());
}

TEST_F(TurnClientTest, RetransmissionScheduleAndGiveUp) {
  auto c = make(false);
  const auto first = take_one(c);
  std::vector<int64_t> sends_ms = {0};
  const Instant start = now;
  // Time jumps from deadline to deadline, and each deadline is first approached to within 1 ms to
  // show that nothing fires early. At the last one the client queues nothing and leaves the
  // pending state, which ends the loop.
  while (c.is_pending()) {
    const auto next = c.poll_timeout();
    ASSERT_TRUE(next.has_value());
    c.handle_timeout(*next - milliseconds(1));
    ASSERT_FALSE(c.has_transmit());  // nothing before the deadline
    now = *next;
    c.handle_timeout(now);
    if (auto again = c.pop_transmit()) {
      EXPECT_EQ(*again, first);  // the same bytes, same transaction id
      sends_ms.push_back((now - start).count() / 1'000'000);
    }
  }
  // The gaps double from 500 ms: 500, 1000, 2000, 4000, 8000. After the sixth send the client
  // waits 16000 ms more, so it gives up at 15500 + 16000 = 31500 ms.
  EXPECT_EQ(sends_ms, (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 15500}));
  EXPECT_EQ((now - start), milliseconds(31500));
  EXPECT_EQ(c.state(), TurnState::Failed);
  EXPECT_FALSE(c.poll_timeout().has_value());
}

TEST_F(TurnClientTest, AnAnswerEndsRetransmissionAndALateDuplicateIsNotMine) {
  auto c = make(false);
  const auto first = take_one(c);
  now += milliseconds(500);
  c.handle_timeout(now);
  // Takes the retransmission off the queue. It carries the same transaction id, so an answer built
  // from `first` still matches.
  take_one(c);
  const auto answer = Answer(first, StunClass::Success).address(stun_attr::kXorMappedAddress, kMapped).plain();
  EXPECT_EQ(give(c, answer).kind, TurnReceived::Kind::Consumed);
  EXPECT_EQ(c.server_reflexive(), kMapped);
  EXPECT_FALSE(c.poll_timeout().has_value());
  // The first copy of the answer closed the transaction, so the second finds no matching id and is
  // handed back as not the client's.
  EXPECT_EQ(give(c, answer).kind, TurnReceived::Kind::NotMine);
}

TEST_F(TurnClientTest, BindingAnswers) {
  struct Case {
    const char* name;
    bool xor_mapped;
    bool mapped;
    // Drives two checks: the address the client reports, and whether it ends Done (an address was
    // found) or Failed (nullopt).
    std::optional<SocketAddr> expected;
  } cases[] = {{"XOR-MAPPED-ADDRESS", true, false, kMapped},
               {"only MAPPED-ADDRESS", false, true, *SocketAddr::parse("203.0.113.9:1")},
               {"XOR-MAPPED-ADDRESS wins", true, true, kMapped},
               {"no address", false, false, std::nullopt}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = make(false);
    const auto request = take_one(c);
    EXPECT_EQ(StunView::parse(request)->type(), 0x0001);
    // 20 bytes are the bare STUN header, so the Binding request has no attributes.
    EXPECT_EQ(request.size(), 20u);
    Answer a(request, StunClass::Success);
    if (k.mapped) {
      // MAPPED-ADDRESS: family 1, port 1, 203.0.113.9 in the clear.
      const uint8_t v[8] = {0, 1, 0, 1, 203, 0, 113, 9};
      a.attr(stun_attr::kMappedAddress, v);
    }
    // Added after MAPPED-ADDRESS, so in the row with both, the XOR form must win by its type and
    // not by coming first.
    if (k.xor_mapped) a.address(stun_attr::kXorMappedAddress, kMapped);
    give(c, std::move(a).plain());
    EXPECT_EQ(c.server_reflexive(), k.expected);
    EXPECT_EQ(c.state(), k.expected ? TurnState::Done : TurnState::Failed);
  }
}

TEST_F(TurnClientTest, AllocateWithoutRelayedAddressFailsButKeepsTheMappedOne) {
  auto c = make();
  const auto request = challenge(c);
  // The answer is a signed success that lacks only the relayed address. Without one there is
  // nothing to relay through, so the allocation fails, yet the mapped address is still worth
  // reporting.
  give(c, Answer(request, StunClass::Success).address(stun_attr::kXorMappedAddress, kMapped).signed_with(key));
  EXPECT_EQ(c.state(), TurnState::Failed);
  EXPECT_EQ(c.take_unreported_server_reflexive(), kMapped);
  EXPECT_FALSE(c.relayed().has_value());
}

// What follows MESSAGE-INTEGRITY is not covered by it: a relayed address or
// a lifetime put there (by anyone on the path) is not read.
TEST_F(TurnClientTest, AttributesAfterTheIntegrityAreIgnored) {
  // `signed_answer` with the attributes of `tail` appended after its
  // MESSAGE-INTEGRITY, the header length counting them.
  const auto with_tail = [](std::vector<uint8_t> signed_answer, Answer tail) {
    // Only the attributes are wanted, so the tail's own 20-byte header is skipped when it is
    // appended.
    const auto extra = std::move(tail).plain();
    signed_answer.insert(signed_answer.end(), extra.begin() + 20, extra.end());
    // Without the new length the parser would stop at the old end and never meet the tail. In the
    // first block below the length becomes 12 + 24 + 12 = 48. The integrity still verifies,
    // because it is computed with a length that ends at the integrity attribute itself.
    const size_t length = signed_answer.size() - 20;
    signed_answer[2] = static_cast<uint8_t>(length >> 8);
    signed_answer[3] = static_cast<uint8_t>(length);
    return signed_answer;
  };
  {
    auto c = make();
    const auto request = challenge(c);
    // The signed part has no relayed address and the tail has one. A client that read the tail
    // would end up Done.
    give(c, with_tail(Answer(request, StunClass::Success).address(stun_attr::kXorMappedAddress, kMapped).signed_with(key),
                      std::move(Answer(request, StunClass::Success).address(stun_attr::kXorRelayedAddress, kRelayed))));
    EXPECT_EQ(c.state(), TurnState::Failed);
    EXPECT_FALSE(c.relayed().has_value());
  }
  {
    auto c = make();
    const auto request = challenge(c);
    // Here the signed part is a complete allocation without LIFETIME. Reading the tail's 30 s
    // would move the refresh to 15 s.
    give(c, with_tail(Answer(request, StunClass::Success)
                          .address(stun_attr::kXorRelayedAddress, kRelayed)
                          .address(stun_attr::kXorMappedAddress, kMapped)
                          .signed_with(key),
                      std::move(Answer(request, StunClass::Success).lifetime(30))));
    EXPECT_EQ(c.state(), TurnState::Done);
    EXPECT_EQ(c.poll_timeout(), now + seconds(540));  // the default lifetime, not 30 s
  }
}

// Refresh falls 60 s before expiry for 600 s and at half the lifetime for 100 s and 30 s. An
// answer without LIFETIME counts as 600 s, and a lifetime of 0 makes the refresh due at once.
TEST_F(TurnClientTest, RefreshDeadlinesFollowTheLifetime) {
  struct Case {
    std::optional<uint32_t> lifetime;
    int64_t refresh_after_s;
  } cases[] = {{600, 540}, {100, 50}, {30, 15}, {std::nullopt, 540}, {0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.refresh_after_s);
    const Instant start = now;
    auto c = allocated(k.lifetime);
    EXPECT_EQ(c.poll_timeout(), start + seconds(k.refresh_after_s));
    c.handle_timeout(start + seconds(k.refresh_after_s));
    const auto refresh = take_one(c);
    const auto view = StunView::parse(refresh);
    EXPECT_EQ(view->type(), 0x0004);
    // 0x0258 is 600: the client asks for the full lifetime again, however little the server
    // granted before.
    EXPECT_EQ(text_of(view->attribute(stun_attr::kLifetime)->value), std::string("\0\0\x02\x58", 4));
    EXPECT_TRUE(view->integrity_matches(key));
    // The answer moves the deadline on from its own receive instant.
    now = start + seconds(k.refresh_after_s + 1);
    give(c, Answer(refresh, StunClass::Success).lifetime(100).signed_with(key));
    // The refresh was answered one second after it was sent with 100 s granted, so the next one is
    // due 50 s after the answer and not after the request.
    EXPECT_EQ(c.poll_timeout(), now + seconds(50));
    now = start;
  }
}

TEST_F(TurnClientTest, AnswersWithoutProofAreIgnoredOnceTheRealmIsKnown) {
  auto c = make();
  const auto request = challenge(c);
  // Same user and realm, other password: only the HMAC value gives the answer away.
  const LongTermKey wrong = long_term_key("user", bytes_of(kRealm), "guess");
  // Finishing an Answer uses it up, so every call builds a new one. The lambda returns it by
  // value, a copy of the temporary.
  const auto good = [&] {
    return Answer(request, StunClass::Success).address(stun_attr::kXorRelayedAddress, kRelayed);
  };
  // Each entry carries the right transaction id, so only the integrity check can turn it down. If
  // one were believed, it would end the allocation, finish it or set off a repeat. The 438 is
  // refused for its wrong signature; StaleNonceRepeatsWithTheNewNonce shows that one with no
  // integrity at all is accepted.
  std::vector<std::vector<uint8_t>> forged = {
      good().plain(),
      good().signed_with(wrong),
      Answer(request, StunClass::Error).error(403).plain(),
      Answer(request, StunClass::Error).error(438).text(stun_attr::kNonce, "x").signed_with(wrong),
  };
  // A MESSAGE-INTEGRITY of the wrong length.
  forged.push_back(good().attr(stun_attr::kMessageIntegrity, bytes_of("short")).plain());
  for (const auto& f : forged) {
    // Consumed, not NotMine: the id belongs to the client's open transaction even though the
    // content has no effect.
    EXPECT_EQ(give(c, f).kind, TurnReceived::Kind::Consumed);
    EXPECT_EQ(c.state(), TurnState::Pending);
    EXPECT_FALSE(c.has_transmit());
  }
  // The transaction is still there: it retransmits and takes the real answer.
  now += milliseconds(500);
  c.handle_timeout(now);
  EXPECT_EQ(take_one(c), request);
  give(c, good().signed_with(key));
  EXPECT_EQ(c.state(), TurnState::Done);
}

TEST_F(TurnClientTest, StaleNonceRepeatsWithTheNewNonce) {
  auto c = allocated();
  c.handle_timeout(now + seconds(540));
  now += seconds(540);
  const auto refresh = take_one(c);
  // The 438 brings a nonce but no realm, and it is unsigned. The client must keep the realm and
  // key it has and replace only the nonce.
  give(c, Answer(refresh, StunClass::Error).error(438).text(stun_attr::kNonce, "nonce-2").plain());
  const auto again = take_one(c);
  const auto view = StunView::parse(again);
  EXPECT_EQ(view->type(), 0x0004);
  EXPECT_EQ(text_of(view->attribute(stun_attr::kNonce)->value), "nonce-2");
  EXPECT_EQ(text_of(view->attribute(stun_attr::kRealm)->value), kRealm);
  EXPECT_TRUE(view->integrity_matches(key));
  give(c, Answer(again, StunClass::Success).lifetime(600).signed_with(key));
  EXPECT_EQ(c.state(), TurnState::Done);
  EXPECT_EQ(c.relayed(), kRelayed);
}

TEST_F(TurnClientTest, AuthRepeatLimitCountsPerRequestChain) {
  auto c = allocated();
  // Ten refreshes, each meeting a rotated nonce: every chain has its own four
  // repeats, so the allocation survives a server that rotates nonces.
  for (int round = 0; round < 10; ++round) {
    now += seconds(540);
    c.handle_timeout(now);
    auto request = take_one(c);
    // Two stale answers per round make twenty over the test, far above the limit of four. A
    // counter that was not reset for each refresh would fail in the third round.
    for (int stale = 0; stale < 2; ++stale) {
      give(c, Answer(request, StunClass::Error)
                  .error(438)
                  .text(stun_attr::kNonce, "n" + std::to_string(round * 10 + stale))
                  .plain());
      request = take_one(c);
    }
    give(c, Answer(request, StunClass::Success).lifetime(600).signed_with(key));
    ASSERT_EQ(c.state(), TurnState::Done) << "round " << round;
  }
  // Within one chain the fifth stale answer in a row fails the request.
  now += seconds(540);
  c.handle_timeout(now);
  auto request = take_one(c);
  // The refresh and its four repeats make five requests. Each of the first four 438s brings a
  // repeat, and the fifth, sent below, brings failure.
  for (int stale = 0; stale < 4; ++stale) {
    give(c, Answer(request, StunClass::Error).error(438).text(stun_attr::kNonce, "s" + std::to_string(stale)).plain());
    request = take_one(c);
  }
  give(c, Answer(request, StunClass::Error).error(438).text(stun_attr::kNonce, "last").plain());
  EXPECT_FALSE(c.has_transmit());
  EXPECT_EQ(c.state(), TurnState::Failed);
  EXPECT_FALSE(c.relayed().has_value());
}

TEST_F(TurnClientTest, OtherErrorsFailTheAllocation) {
  auto c = allocated();
  now += seconds(540);
  c.handle_timeout(now);
  // Neither 401 nor 438, so no repeat is tried: the refresh fails and the relayed address goes
  // with it, while the mapped address stays.
  give(c, Answer(take_one(c), StunClass::Error).error(437).signed_with(key));
  EXPECT_EQ(c.state(), TurnState::Failed);
  EXPECT_FALSE(c.relayed().has_value());
  EXPECT_EQ(c.server_reflexive(), kMapped);
  std::vector<uint8_t> wire;
  EXPECT_FALSE(c.relay_send(kPeer, bytes_of("x"), now, wire));
  EXPECT_FALSE(c.has_transmit());
}

TEST_F(TurnClientTest, ChannelBindThenChannelDataBothWays) {
  auto c = allocated();
  std::vector<uint8_t> wire;
  const std::string five = "hello";
  // False means the data was dropped, not queued; only the ChannelBind goes out.
  EXPECT_FALSE(c.relay_send(kPeer, bytes_of(five), now, wire));
  EXPECT_TRUE(wire.empty());
  const auto bind = take_one(c);
  const auto view = StunView::parse(bind);
  EXPECT_EQ(view->type(), 0x0009);
  // Channel 0x4000, the first of the range, followed by two reserved zero bytes.
  EXPECT_EQ(text_of(view->attribute(stun_attr::kChannelNumber)->value), std::string("\x40\0\0\0", 4));
  EXPECT_EQ(view->xor_address(stun_attr::kXorPeerAddress), kPeer);
  EXPECT_TRUE(view->integrity_matches(key));
  // More data before the answer: dropped, and no second ChannelBind.
  EXPECT_FALSE(c.relay_send(kPeer, bytes_of(five), now, wire));
  EXPECT_FALSE(c.has_transmit());

  give(c, Answer(bind, StunClass::Success).signed_with(key));
  ASSERT_TRUE(c.relay_send(kPeer, bytes_of(five), now, wire));
  // The length field says 5, the payload size alone; three zero bytes then pad the payload to a
  // multiple of 4.
  EXPECT_EQ(wire, (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}));

  // Received ChannelData: announced length only, padding dropped.
  const std::vector<uint8_t> in = {0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0};
  const auto got = give(c, in);
  ASSERT_EQ(got.kind, TurnReceived::Kind::Relayed);
  EXPECT_EQ(got.peer, kPeer);
  EXPECT_EQ(got.payload.size(), 5u);
  // The payload is a view into the received datagram just past the 4-byte header, not a copy.
  EXPECT_EQ(got.payload.data(), in.data() + 4);

  // A second peer (IPv6 here) gets the next channel number.
  const auto other = *SocketAddr::parse("[2001:db8::7]:9");
  EXPECT_EQ(bind_channel(c, other), 0x4001);
  EXPECT_EQ(c.bound_channel(kPeer), 0x4000);

  // Channel bindings are refreshed 240 s after their answer.
  EXPECT_EQ(c.poll_timeout(), now + seconds(240));
  now += seconds(240);
  c.handle_timeout(now);
  // Both channels were bound at the same instant, so both refreshes fall due together and come out
  // in binding order. The two pops run left to right, since each declarator is evaluated in full
  // before the next.
  const auto first_bytes = *c.pop_transmit(), second_bytes = *c.pop_transmit();
  const auto first = StunView::parse(first_bytes), second = StunView::parse(second_bytes);
  EXPECT_FALSE(c.has_transmit());
  EXPECT_EQ(first->xor_address(stun_attr::kXorPeerAddress), kPeer);
  EXPECT_EQ(second->xor_address(stun_attr::kXorPeerAddress), other);
  EXPECT_EQ(text_of(second->attribute(stun_attr::kChannelNumber)->value), std::string("\x40\x01\0\0", 4));
}

TEST_F(TurnClientTest, ReceivedRelayedDataThatIsDropped) {
  auto c = allocated();
  bind_channel(c, kPeer);
  // Builds an unsigned Data indication with either attribute left out on demand. Its id matches no
  // request, because an indication belongs to no transaction.
  const auto indication = [&](bool peer, bool data) {
    TurnMessage m(stun_type(stun_method::kData, StunClass::Indication), TransactionId{9});
    if (peer) m.add_xor_address(stun_attr::kXorPeerAddress, kPeer);
    if (data) m.add_attribute(stun_attr::kData, bytes_of("abc"));
    return std::move(m).finish();
  };
  const auto full = indication(true, true);
  const auto got = give(c, full);
  ASSERT_EQ(got.kind, TurnReceived::Kind::Relayed);
  EXPECT_EQ(got.peer, kPeer);
  EXPECT_EQ(text_of(got.payload), "abc");

  // All of these are addressed to the client in form, so they are Consumed, but none gives a
  // payload. The last row announces 9 bytes and has 8.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } dropped[] = {
      {"indication without peer", indication(false, true)},
      {"indication without data", indication(true, false)},
      {"channel not bound", {0x40, 0x07, 0x00, 0x01, 9, 0, 0, 0}},
      {"shorter than announced", {0x40, 0x00, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& d : dropped) EXPECT_EQ(give(c, d.bytes).kind, TurnReceived::Kind::Consumed) << d.name;

  // A STUN client neither unwraps ChannelData nor takes Data indications.
  auto stun = make(false);
  EXPECT_EQ(give(stun, full).kind, TurnReceived::Kind::NotMine);
  EXPECT_EQ(give(stun, {0x40, 0x00, 0x00, 0x01, 9, 0, 0, 0}).kind, TurnReceived::Kind::NotMine);
  // Requests and unknown transactions are not the client's either.
  TurnMessage request(stun_type(stun_method::kBinding, StunClass::Request), TransactionId{1});
  EXPECT_EQ(give(c, std::move(request).finish()).kind, TurnReceived::Kind::NotMine);
}

TEST_F(TurnClientTest, FailedChannelBindIsRetriedOnLaterDataWithBackOff) {
  auto c = allocated();
  std::vector<uint8_t> wire;
  // Named so that the span in `data` stays valid through the whole test.
  const std::string x = "x";
  const auto data = bytes_of(x);
  EXPECT_FALSE(c.relay_send(kPeer, data, now, wire));
  give(c, Answer(take_one(c), StunClass::Error).error(403).signed_with(key));
  EXPECT_FALSE(c.bound_channel(kPeer).has_value());
  EXPECT_EQ(c.state(), TurnState::Done);  // the allocation itself is fine

  // Data right away waits out the back-off; after it the same channel is bound again.
  EXPECT_FALSE(c.relay_send(kPeer, data, now + milliseconds(999), wire));
  EXPECT_FALSE(c.has_transmit());
  // One second after the failure the back-off is over. Time alone sends nothing; it takes the next
  // relay_send to queue the new ChannelBind.
  now += seconds(1);
  EXPECT_FALSE(c.relay_send(kPeer, data, now, wire));
  auto retry = take_one(c);
  EXPECT_EQ(text_of(StunView::parse(retry)->attribute(stun_attr::kChannelNumber)->value), std::string("\x40\0\0\0", 4));

  // This one goes unanswered until it gives up; the back-off has doubled.
  for (int i = 0; i < 6; ++i) {
    // Six deadlines follow the usual schedule: five retransmissions, then giving up. Whatever gets
    // queued on the way is thrown away.
    now = *c.poll_timeout();
    c.handle_timeout(now);
    while (c.pop_transmit()) {
    }
  }
  // No timer is kept for the back-off. The next deadline is the allocation's refresh, about 507 s
  // away, as 32.5 s of the 540 s have passed.
  EXPECT_FALSE(c.poll_timeout().has_value() && *c.poll_timeout() < now + seconds(100));
  EXPECT_FALSE(c.relay_send(kPeer, data, now + milliseconds(1999), wire));
  EXPECT_FALSE(c.has_transmit());
  // The wait is now 2 s, twice the first one, counted from the moment the request gave up.
  now += seconds(2);
  EXPECT_FALSE(c.relay_send(kPeer, data, now, wire));
  retry = take_one(c);
  give(c, Answer(retry, StunClass::Success).signed_with(key));
  EXPECT_TRUE(c.relay_send(kPeer, data, now, wire));
  EXPECT_EQ(wire[0], 0x40);
  EXPECT_EQ(wire[1], 0x00);
}

TEST_F(TurnClientTest, ChannelNumbersRunOutAfter4096Peers) {
  auto c = allocated();
  std::vector<uint8_t> wire;
  for (uint32_t i = 0; i < 4096; ++i) {
    // Spreads `i` over two address bytes so that every peer differs: 300 gives 1 and 44.
    const SocketAddr peer(IpAddr::v4({10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1}), 1);
    c.relay_send(peer, bytes_of("x"), now, wire);
  }
  while (c.pop_transmit()) {
  }
  // Numbers run from 0x4000 to 0x4FFF and are used up by the requests alone, as no ChannelBind was
  // answered. The queue was drained first, so a request for this extra peer would be seen.
  c.relay_send(*SocketAddr::parse("10.99.0.1:1"), bytes_of("x"), now, wire);
  EXPECT_FALSE(c.has_transmit());
}

TEST_F(TurnClientTest, DeallocateSendsOneRefreshZeroAndStops) {
  auto c = allocated();
  bind_channel(c, kPeer);
  now += seconds(1);
  c.deallocate(now);
  const auto release = take_one(c);
  const auto view = StunView::parse(release);
  EXPECT_EQ(view->type(), 0x0004);
  EXPECT_EQ(text_of(view->attribute(stun_attr::kLifetime)->value), std::string(4, '\0'));
  EXPECT_TRUE(view->integrity_matches(key));
  // A deliberate release ends in the same state as a failure, so state() cannot tell the two
  // apart.
  EXPECT_EQ(c.state(), TurnState::Failed);
  EXPECT_FALSE(c.relayed().has_value());
  EXPECT_FALSE(c.poll_timeout().has_value());  // never retransmitted, nothing refreshed
  c.handle_timeout(now + seconds(600));
  EXPECT_FALSE(c.has_transmit());
  std::vector<uint8_t> wire;
  EXPECT_FALSE(c.relay_send(kPeer, bytes_of("x"), now, wire));
  // The release is sent once and not tracked as a transaction, so the answer to it matches
  // nothing.
  EXPECT_EQ(give(c, Answer(release, StunClass::Success).signed_with(key)).kind, TurnReceived::Kind::NotMine);
  c.deallocate(now);  // a second close has nothing left to release
  EXPECT_FALSE(c.has_transmit());
}

TEST_F(TurnClientTest, CredentialsNeverShowInTheDebugForm) {
  std::ostringstream out;
  out << TurnCredentials{"alice", "hunter2"};
  // The password must be absent from the streamed form, while the user name stays for diagnosis.
  EXPECT_EQ(out.str().find("hunter2"), std::string::npos);
  EXPECT_NE(out.str().find("alice"), std::string::npos);
}

}  // namespace
}  // namespace telvo::carrier
