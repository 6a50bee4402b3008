// The endpoint: datagram checks, routing by tag, association creation for a
// peer's INIT, plain connect and SNAP with every refusal.
#include <gtest/gtest.h>

#include "engine/sctp/endpoint.h"
#include "tests/engine/sctp/association_fixture.h"

namespace telvo::sctp::testing {
namespace {

// Host::receive uses this address for all its datagrams, so the tests tell peers apart by tag and
// not by address.
const SocketAddr kRemote(IpAddr::v4({127, 0, 0, 1}), 5000);

// Hands out the ids of a script, then repeats its last one.
class ScriptedAids final : public AidGenerator {
 public:
  explicit ScriptedAids(std::vector<uint32_t> ids) : ids_(std::move(ids)) {}
  uint32_t generate() override {
    // The script {0x1000, 0x2000} yields 0x1000, 0x2000, 0x2000 and so on. It must hold at least
    // one id, because size() - 1 wraps on an empty vector and the index would then be out of
    // range.
    const uint32_t id = ids_[std::min(next_, ids_.size() - 1)];
    ++next_;
    return id;
  }

 private:
  std::vector<uint32_t> ids_;
  size_t next_ = 0;
};

// Every draw gives the same four bytes.
class ConstantRandom final : public RandomSource {
 public:
  explicit ConstantRandom(uint32_t value) : value_(value) {}
  void fill(std::span<uint8_t> out) override {
    // The most significant byte comes first and the pattern restarts every four bytes: 0x0A0B0C0D
    // fills as 0A 0B 0C 0D 0A 0B.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(value_ >> (8 * (3 - i % 4)));
  }

 private:
  uint32_t value_;
};

// Pairs an endpoint with the associations it creates. The endpoint hands a new association out and
// later reaches it through the lookup passed to handle_datagram, so this struct has to store it
// under the handle it was given.
struct Host {
  explicit Host(std::vector<uint32_t> aids, uint32_t max_associations = 100000,
                std::shared_ptr<RandomSource> random = std::make_shared<SeededRandom>(3))
      : endpoint(
            [&] {
              EndpointConfig c;
              c.random = std::move(random);
              // The factory copies the ids because it may be called after the constructor's
              // parameter is gone. It ignores the random source it is offered, which keeps local
              // ids predictable while other draws still use random.
              c.aid_generator_factory = [aids](std::shared_ptr<RandomSource>) {
                return std::make_unique<ScriptedAids>(aids);
              };
              return c;
            }(),
            ServerConfig{TransportConfig::make(262144), max_associations}) {}

  // Receives a datagram; keeps an association it creates.
  std::optional<DatagramResult> receive(std::vector<uint8_t> bytes) {
    auto result = endpoint.handle_datagram(kStart, kRemote, SharedBytes(std::move(bytes)),
                                           [this](AssociationHandle h) -> Association* {
                                             // A handle past the end or an empty slot gives null
                                             // instead of a bad reference.
                                             return h < associations.size() && associations[h] ? &*associations[h] : nullptr;
                                           });
    if (result && result->created) {
      // Growing the vector can move the stored associations, so a reference a test took earlier
      // may dangle once another association is created.
      if (associations.size() <= result->handle) associations.resize(result->handle + 1);
      // The association is moved out but result->created stays engaged, so callers can still test
      // whether one was created. Its content must be read from associations, not from the result.
      associations[result->handle].emplace(std::move(*result->created));
    }
    return result;
  }

  Endpoint endpoint;
  std::vector<std::optional<Association>> associations;
};

// The marshal result is dereferenced unchecked, so the packet must be one that can be encoded.
std::vector<uint8_t> wire(const Packet& p) { return *p.marshal(); }

TEST(EndpointIntake, MalformedDatagramsAreDropped) {
  auto init = wire(packet_of(0, peer_init()));
  auto big_endian_checksum = init;
  // Bytes 8 to 11 hold the checksum, which SCTP stores little-endian. The two swaps reverse those
  // four bytes and leave the rest alone.
  std::swap(big_endian_checksum[8], big_endian_checksum[11]);
  std::swap(big_endian_checksum[9], big_endian_checksum[10]);
  auto corrupted = init;
  // Offset 20 lies after the 12-byte header, the 4-byte chunk header and the 4-byte initiate tag,
  // so the flip alters the window credit. The structure stays valid and just the checksum
  // disagrees.
  corrupted[20] ^= 0x40;
  // The cases about length, apart from the 11-byte one, get a correct checksum, so the checksum
  // cannot be what rejects them. The last chunk claims length 6: its 4-byte header and 2 bytes of
  // value, followed by padding.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"11 bytes", std::vector<uint8_t>(init.begin(), init.begin() + 11)},
      {"header only", with_checksum(std::vector<uint8_t>(init.begin(), init.begin() + 12))},
      {"wrong checksum", corrupted},
      {"checksum stored big-endian", big_endian_checksum},
      {"INIT value shorter than 4 bytes", with_checksum(concat(std::vector<uint8_t>(init.begin(), init.begin() + 12),
                                                               hex("01 00 00 06 00 00 00 00")))},
  };
  for (const auto& [name, bytes] : cases) {
    Host host({0x1000});
    EXPECT_EQ(host.receive(bytes), std::nullopt) << name;
    EXPECT_EQ(host.endpoint.association_count(), 0u) << name;
  }
}

TEST(EndpointIntake, RoutingTable) {
  // The order matters: the DATA packet below carries 0x1000 before any association owns that tag.
  // That the first association then gets 0x1000 also shows that the two dropped packets used up no
  // id.
  Host host({0x1000, 0x2000});
  // A DATA packet for an unknown tag: dropped, no reply.
  EXPECT_EQ(host.receive(wire(packet_of(0x1000, sample_data({1})))), std::nullopt);
  // A COOKIE-ECHO with tag zero: dropped.
  EXPECT_EQ(host.receive(wire(packet_of(0, cookie_echo(shared_hex("01"))))), std::nullopt);
  // A peer's INIT creates an association, registered by both ids.
  auto first = host.receive(wire(packet_of(0, peer_init())));
  ASSERT_TRUE(first && first->created);
  EXPECT_EQ(host.endpoint.association_count(), 1u);
  EXPECT_EQ(host.endpoint.ids().at(0x1000), first->handle);
  // The peer's initiate tag needs its own map because an INIT carries verification tag zero, so a
  // repeated INIT cannot be matched through ids().
  EXPECT_EQ(host.endpoint.init_ids().at(kPeerAid), first->handle);
  ASSERT_EQ(host.associations[first->handle]->control_packets.size(), 1u);  // its INIT-ACK
  // The same INIT again goes to that association.
  auto again = host.receive(wire(packet_of(0, peer_init())));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->handle, first->handle);
  // Nothing empties this queue in between, so 2 means one answer for each of the two INITs.
  EXPECT_EQ(host.associations[first->handle]->control_packets.size(), 2u);
  // Its own tag routes other chunks to it.
  auto heartbeat_routed = host.receive(wire(packet_of(0x1000, heartbeat(shared_hex("05")))));
  ASSERT_TRUE(heartbeat_routed);
  EXPECT_EQ(heartbeat_routed->handle, first->handle);
  // An INIT with another initiate tag makes a second association.
  auto second = host.receive(wire(packet_of(0, peer_init(false, 0x7777))));
  ASSERT_TRUE(second && second->created);
  EXPECT_NE(second->handle, first->handle);
  EXPECT_EQ(host.endpoint.association_count(), 2u);
}

TEST(EndpointIntake, ReflectedShutdownCompleteRoutesByThePeersTag) {
  Host host({0x1000});
  auto made = host.receive(wire(packet_of(0, peer_init())));
  ASSERT_TRUE(made && made->created);
  // This reference stays valid because the datagrams received below create no further association.
  Association& a = *host.associations[made->handle];
  // The state is set by hand to skip the shutdown exchange; SHUTDOWN-COMPLETE takes effect in this
  // state.
  a.state = AssociationState::ShutdownAckSent;
  auto complete = [](uint8_t flags) {
    auto bytes = hex("13 88 13 88 22 22 22 22 00 00 00 00 0E 00 00 04");
    // Offset 13 is the flags byte of the first chunk, after the 12-byte header and the chunk type.
    // It has to be set before the checksum is computed.
    bytes[13] = flags;
    return with_checksum(bytes);
  };
  // Without the T bit the peer's tag is unknown here: dropped.
  EXPECT_EQ(host.receive(complete(0)), std::nullopt);
  EXPECT_EQ(a.state, AssociationState::ShutdownAckSent);
  // The T bit says that the sender reflected the tag it was sent, so 0x22222222 is looked up as
  // the peer's own tag and leads to the association.
  auto routed = host.receive(complete(1));
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->handle, made->handle);
  EXPECT_EQ(a.state, AssociationState::Closed);
}

TEST(EndpointIntake, StrayShutdownAckIsAnsweredWithAReflectedComplete) {
  Host host({0x1000});
  auto stray = packet_of(0x0BAD, ChunkShutdownAck());
  stray.source_port = 6000;
  // A reply is queued in the endpoint and not returned, so each call still gives nullopt. Twenty
  // strays are sent to pass the bound of 16, and the last four add no reply.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(host.receive(wire(stray)), std::nullopt);
  auto replies = host.endpoint.take_replies();
  ASSERT_EQ(replies.size(), 16u);  // bounded
  // The ports are swapped, 5000 (13 88) now being the source and 6000 (17 70) the destination. The
  // stray's tag 0x0BAD comes back unchanged, with the T bit set in the flags 01.
  EXPECT_EQ(replies[0], with_checksum(hex("13 88 17 70 00 00 0B AD 00 00 00 00 0E 01 00 04")));
  EXPECT_TRUE(host.endpoint.take_replies().empty());
  EXPECT_EQ(host.endpoint.association_count(), 0u);
}

TEST(EndpointIntake, InitPacketRulesComeBeforeCreation) {
  // A bundled INIT, and an INIT with an unknown non-zero tag, reach the
  // creation path but leave nothing behind.
  for (auto bytes : {wire(packet_of(0, peer_init(), sample_data({1}))), wire(packet_of(0x5555, peer_init()))}) {
    Host host({0x1000});
    EXPECT_EQ(host.receive(bytes), std::nullopt);
    EXPECT_EQ(host.endpoint.association_count(), 0u);
    // Both maps are checked besides the count, since a leftover tag would route later datagrams to
    // a handle that has no association.
    EXPECT_TRUE(host.endpoint.ids().empty());
    EXPECT_TRUE(host.endpoint.init_ids().empty());
  }
}

TEST(EndpointIntake, LocalIdsAreNeverZeroOrTaken) {
  // The first association skips 0 and takes 0x1000. The second skips 0, then 0x1000 because it is
  // taken, and ends with 0x2000. Zero cannot be a local id, as that tag marks an INIT.
  Host host({0, 0x1000, 0, 0x1000, 0x2000});
  auto first = host.receive(wire(packet_of(0, peer_init())));
  auto second = host.receive(wire(packet_of(0, peer_init(false, 0x7777))));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(host.associations[first->handle]->local_aid, 0x1000u);
  EXPECT_EQ(host.associations[second->handle]->local_aid, 0x2000u);
}

TEST(EndpointIntake, AssociationLimit) {
  Host host({0x1000, 0x2000}, 1);
  ASSERT_TRUE(host.receive(wire(packet_of(0, peer_init()))));
  // The second INIT needs another initiate tag; with the same one it would be routed to the
  // existing association and never meet the limit.
  EXPECT_EQ(host.receive(wire(packet_of(0, peer_init(false, 0x7777)))), std::nullopt);
  EXPECT_EQ(host.endpoint.association_count(), 1u);
}

TEST(EndpointRemoval, FreesTheSlotAndOnlyItsOwnIds) {
  // The constant source makes the plain client's unregistered remote id
  // equal to the tag of another association's INIT.
  constexpr uint32_t kShared = 0x0A0B0C0D;
  // Local ids go out in order: a gets 0x1000, b gets 0x2000 and the client 0x3000.
  Host host({0x1000, 0x2000, 0x3000}, 100000, std::make_shared<ConstantRandom>(kShared));
  auto a = host.receive(wire(packet_of(0, peer_init(false, 0x4444))));
  auto b = host.receive(wire(packet_of(0, peer_init(false, kShared))));
  ASSERT_TRUE(a && b);
  host.endpoint.remove_association(a->handle);
  EXPECT_FALSE(host.endpoint.ids().contains(0x1000));
  EXPECT_FALSE(host.endpoint.init_ids().contains(0x4444));
  auto client = host.endpoint.connect(ClientConfig{TransportConfig::make(262144), {}, {}}, kRemote, kStart);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->handle, a->handle);  // the freed slot is reused
  // The client's remote id equals b's INIT tag, but the map entry belongs to b. Removal therefore
  // has to check who owns an entry before erasing it, or b would stop receiving its peer's INIT.
  host.endpoint.remove_association(client->handle);
  // b's INIT tag still routes to b.
  EXPECT_EQ(host.endpoint.init_ids().at(kShared), b->handle);
  EXPECT_EQ(host.endpoint.association_count(), 1u);
  host.endpoint.remove_association(client->handle);  // twice: nothing more happens
  EXPECT_EQ(host.endpoint.association_count(), 1u);
}

TEST(EndpointConnect, PlainConnectStartsTheHandshake) {
  Host host({0x1000});
  // One token alone is a plain connect.
  auto made = host.endpoint.connect(ClientConfig{TransportConfig::make(262144), std::vector<uint8_t>{1, 2}, {}},
                                    kRemote, kStart);
  ASSERT_TRUE(made);
  Association& a = made->association;
  EXPECT_EQ(a.state, AssociationState::CookieWait);
  EXPECT_EQ(a.side, Side::Client);
  EXPECT_EQ(a.timer(TimerKind::T1Init).deadline, kStart + std::chrono::milliseconds(500));
  auto chunks = queued_chunks(a);
  ASSERT_EQ(chunks.size(), 1u);
  const auto* init = chunks[0]->as_any<ChunkInit>();
  ASSERT_TRUE(init && !init->is_ack);
  EXPECT_EQ(init->initiate_tag, 0x1000u);
  EXPECT_EQ(init->advertised_receiver_window_credit, 1048576u);
  // Nothing has been sent yet, so the next TSN to assign is still the one announced in the INIT.
  EXPECT_EQ(init->initial_tsn, a.next_tsn);
  EXPECT_NE(init->initial_tsn, 0u);
  // The peer's tag is not known before its INIT-ACK, so a plain client is not registered by it.
  // SNAP differs, because there the remote token supplies the tag.
  EXPECT_TRUE(host.endpoint.init_ids().empty());
}

TEST(EndpointConnect, RefusalsChangeNothing) {
  Host host({0x1000});
  // The configuration is copied so that the port can be zeroed for this case alone. The first
  // refusal below concerns the remote address, the second the SCTP ports.
  auto zero_ports = std::make_shared<TransportConfig>(*TransportConfig::make(262144));
  zero_ports->remote_port = 0;
  auto no_port = host.endpoint.connect(ClientConfig{TransportConfig::make(262144), {}, {}},
                                       SocketAddr(IpAddr::v4({10, 0, 0, 1}), 0), kStart);
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error().to_string(), "invalid remote address: 10.0.0.1:0");
  auto bad_ports = host.endpoint.connect(ClientConfig{zero_ports, {}, {}}, kRemote, kStart);
  ASSERT_FALSE(bad_ports);
  EXPECT_EQ(bad_ports.error().to_string(), "SCTP source and destination ports must be nonzero");
  EXPECT_EQ(host.endpoint.association_count(), 0u);
}

// A token is a bare INIT chunk, without the SCTP packet header or checksum.
std::vector<uint8_t> token(ChunkInit init) { return *init.marshal(); }

ChunkInit snap_init(uint32_t tag) {
  ChunkInit init = peer_init(false, tag);
  init.initial_tsn = 5000;
  return init;
}

TEST(Snap, ErrorTable) {
  // Each call spoils one field of an otherwise valid token, so the message names the check under
  // test. The lambdas passed in must capture nothing, since they convert to a plain function
  // pointer.
  auto with = [](uint32_t tag, void (*change)(ChunkInit&)) {
    ChunkInit init = snap_init(tag);
    change(init);
    return token(init);
  };
  const auto good_local = token(snap_init(0x1f));
  const auto good_remote = token(snap_init(0x2f));
  const std::vector<uint8_t> oversized(2049, 0);
  struct Case {
    std::vector<uint8_t> local, remote;
    const char* text;
  };
  // The first row spoils both tokens and expects the local one to be named, which fixes the order
  // of the size checks. The values sit at the limits: 2049 bytes against 2048, and a credit of
  // 1499 against 1500.
  const Case cases[] = {
      {oversized, oversized, "SNAP error: local SNAP token too large: 2049 bytes (max 2048)"},
      {good_local, oversized, "SNAP error: remote SNAP token too large: 2049 bytes (max 2048)"},
      {hex("01 00"), good_remote, "SNAP error: failed to parse local SNAP token: raw is too small for a SCTP chunk"},
      {good_local, with(0x2f, [](ChunkInit& i) { i.is_ack = true; }),
       "SNAP error: invalid remote SNAP token: expected INIT, got INIT-ACK"},
      {with(0, [](ChunkInit&) {}), good_remote, "SNAP error: local SNAP token has zero initiate_tag"},
      {good_local, with(0x2f, [](ChunkInit& i) { i.initial_tsn = 0; }),
       "SNAP error: remote SNAP token has zero initial_tsn"},
      {good_local, with(0x2f, [](ChunkInit& i) { i.advertised_receiver_window_credit = 1499; }),
       "SNAP error: invalid remote SNAP token: INIT ACK Advertised Receiver Window Credit (a_rwnd) must be >= 1500"},
      {with(0x1f, [](ChunkInit& i) { i.num_inbound_streams = 0; }), good_remote,
       "SNAP error: invalid local SNAP token: INIT ACK inbound stream request must be > 0"},
      {good_local, token(snap_init(0x1f)), "SNAP error: SNAP collision: local_aid equals remote_aid 0x1f already in use"},
  };
  for (const auto& c : cases) {
    Host host({0x1000});
    auto made = host.endpoint.connect(ClientConfig{TransportConfig::make(262144), c.local, c.remote}, kRemote, kStart);
    ASSERT_FALSE(made) << c.text;
    EXPECT_EQ(made.error().to_string(), c.text);
    EXPECT_EQ(host.endpoint.association_count(), 0u) << c.text;
  }
}

TEST(Snap, CollisionsWithRegisteredIds) {
  // The host holds one association: local id 0x1000, peer INIT tag 0x22222222.
  struct Case {
    uint32_t local, remote;
    const char* text;
  };
  // The four rows test the local and the remote tag against both maps. The other tag in a row,
  // 0x1f or 0x2f, is free, so one collision is possible at a time.
  const Case cases[] = {
      {0x1000, 0x2f, "SNAP error: SNAP collision: local_aid in association_ids 0x1000 already in use"},
      {0x1f, 0x1000, "SNAP error: SNAP collision: remote_aid in association_ids 0x1000 already in use"},
      {0x1f, kPeerAid, "SNAP error: SNAP collision: remote_aid in association_ids_init 0x22222222 already in use"},
      {kPeerAid, 0x2f, "SNAP error: SNAP collision: local_aid in association_ids_init 0x22222222 already in use"},
  };
  for (const auto& c : cases) {
    Host host({0x1000});
    ASSERT_TRUE(host.receive(wire(packet_of(0, peer_init()))));
    auto made = host.endpoint.connect(
        ClientConfig{TransportConfig::make(262144), token(snap_init(c.local)), token(snap_init(c.remote))}, kRemote,
        kStart);
    ASSERT_FALSE(made) << c.text;
    EXPECT_EQ(made.error().to_string(), c.text);
    // The refusal must leave the association that was already there and add none.
    EXPECT_EQ(host.endpoint.association_count(), 1u);
  }
}

TEST(Snap, TwoPeersEndEstablishedWithOneServer) {
  ChunkInit mine = snap_init(0x1f);
  // A 2048-byte token is still taken.
  mine.params.emplace_back(ParamUnknown(0x8123, SharedBytes(std::vector<uint8_t>(2048 - 20 - 4 - 4 - 2 - 2, 7))));
  const auto local = token(mine);
  ASSERT_EQ(local.size(), 2048u);
  ChunkInit theirs = snap_init(0x2f);
  theirs.initial_tsn = 9000;
  theirs.num_inbound_streams = 16;
  const auto remote = token(theirs);
  // The scripted id 1 should go unused: with SNAP the local id comes from the token, as the lookup
  // of 0x1f at the end confirms.
  Host a({1}), b({1});
  auto left = a.endpoint.connect(ClientConfig{TransportConfig::make(262144), local, remote}, kRemote, kStart);
  // The tokens are swapped, so what is local to one end is remote to the other.
  auto right = b.endpoint.connect(ClientConfig{TransportConfig::make(262144), remote, local}, kRemote, kStart);
  ASSERT_TRUE(left && right);
  for (auto* made : {&*left, &*right}) {
    EXPECT_EQ(made->association.state, AssociationState::Established);
    EXPECT_TRUE(made->association.handshake_completed);
    EXPECT_EQ(made->association.poll_event(), AssociationEvent::connected());
    // With both INITs known in advance there is no handshake to send and no timer to run, yet the
    // connected event is still reported.
    EXPECT_TRUE(made->association.control_packets.empty());
    EXPECT_EQ(made->association.poll_timeout(), std::nullopt);
  }
  // Both ends call connect, so they have to reach opposite roles from the tokens alone. Here the
  // end with tag 0x1f becomes the server.
  EXPECT_EQ(left->association.side, Side::Server);
  EXPECT_EQ(right->association.side, Side::Client);
  EXPECT_EQ(left->association.remote_aid, 0x2fu);
  // The peer's first TSN is 9000, so everything up to 8999 counts as received. The 16 outbound
  // streams below come from the inbound limit in the peer's token.
  EXPECT_EQ(left->association.peer_cumulative_tsn, 8999u);
  EXPECT_EQ(left->association.outbound_streams, 16u);
  EXPECT_EQ(right->association.next_tsn, 9000u);
  EXPECT_EQ(a.endpoint.ids().at(0x1f), left->handle);
  EXPECT_EQ(a.endpoint.init_ids().at(0x2f), left->handle);
}

}  // namespace
}  // namespace telvo::sctp::testing
