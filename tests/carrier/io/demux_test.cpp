// Which part of the carrier a received datagram reaches, and the way out of
// an engine datagram by its source.
#include "carrier/io/demux.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvo::carrier {
namespace {

const SocketAddr kPrimary = *SocketAddr::parse("10.0.0.2:40000");
const SocketAddr kInterface = *SocketAddr::parse("10.0.1.2:40000");
const SocketAddr kServer = *SocketAddr::parse("192.0.2.10:3478");
const SocketAddr kPeer = *SocketAddr::parse("198.51.100.7:6000");
const Instant kNow = Instant::from_nanos(1'000'000'000);

// A STUN client of kServer whose Binding request is out, and that server's
// success answer to it.
struct StunServerFixture : ::testing::Test {
  std::vector<TurnClient> clients;
  std::vector<uint8_t> answer;
  std::vector<uint8_t> stray_answer;

  void SetUp() override {
    // The id source writes sevens, so the request's transaction id is predictable and differs from
    // the nines used for the stray answer.
    clients.emplace_back(kServer, std::nullopt, kNow, [](std::span<uint8_t> id) { std::fill(id.begin(), id.end(), 7); });
    const auto request = *clients[0].pop_transmit();
    TransactionId id;
    // The 12-byte transaction id starts at byte 8 of a STUN header, after the type, length and
    // magic cookie. The answer must repeat the id of the request that went out, or the client
    // won't take it as its own.
    std::copy_n(request.begin() + 8, 12, id.begin());
    TurnMessage m(stun_type(stun_method::kBinding, StunClass::Success), id);
    m.add_xor_address(stun_attr::kXorMappedAddress, *SocketAddr::parse("203.0.113.5:1000"));
    answer = std::move(m).finish();
    TransactionId other;
    // This answer is well formed too; only its id keeps it from matching the pending request.
    other.fill(9);
    TurnMessage s(stun_type(stun_method::kBinding, StunClass::Success), other);
    stray_answer = std::move(s).finish();
  }
  Demuxed demux(bool relay_only, const SocketAddr& local, const SocketAddr& from, std::span<const uint8_t> bytes) {
    // The call works on the fixture's own clients, so a consumed answer shows afterwards in
    // clients[0].state().
    return demultiplex(clients, kPrimary, relay_only, local, from, bytes, kNow);
  }
};

TEST_F(StunServerFixture, TheServersAnswerOnThePrimarySocketIsTheClients) {
  const auto d = demux(false, kPrimary, kServer, answer);
  EXPECT_EQ(d.kind, Demuxed::Kind::Consumed);
  EXPECT_EQ(clients[0].state(), TurnState::Done);
}

TEST_F(StunServerFixture, WhatNoClientTakesGoesToTheEngineUnlessRelayOnly) {
  // 22 is the DTLS handshake record type and 254, 253 the version 1.2, so this can't be read as a
  // STUN message.
  const std::vector<uint8_t> dtls = {22, 254, 253, 0, 0};
  struct Case {
    const char* name;
    bool relay_only;
    SocketAddr local;
    SocketAddr from;
    std::span<const uint8_t> bytes;
    Demuxed::Kind expected;
  } cases[] = {
      {"peer on the primary socket", false, kPrimary, kPeer, dtls, Demuxed::Kind::Engine},
      {"server answer no client has pending", false, kPrimary, kServer, stray_answer, Demuxed::Kind::Engine},
      {"server's address on an interface socket", false, kInterface, kServer, answer, Demuxed::Kind::Engine},
      {"peer directly while relay-only", true, kPrimary, kPeer, dtls, Demuxed::Kind::Dropped},
      {"peer on an interface socket while relay-only", true, kInterface, kPeer, dtls, Demuxed::Kind::Dropped},
  };
  // The cases share one client, so each of them must leave its request pending for the next. The
  // real answer is used only with the interface socket, where it must not complete the request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto d = demux(c.relay_only, c.local, c.from, c.bytes);
    EXPECT_EQ(d.kind, c.expected);
    if (c.expected == Demuxed::Kind::Engine) {
      EXPECT_EQ(d.source, c.from);
      EXPECT_EQ(d.destination, c.local);
      // Comparing pointers shows that the payload is a view of the received bytes, not a copy, so
      // the receive buffer must stay unchanged while the payload is in use.
      EXPECT_EQ(d.payload.data(), c.bytes.data());
    }
  }
  EXPECT_EQ(clients[0].state(), TurnState::Pending);  // the interface copy never reached it
}

TEST_F(StunServerFixture, WayOutBySourceAddress) {
  // Only the local addresses are filled in, since the choice is made by address and nothing is
  // sent.
  std::vector<HostSocket> interfaces(2);
  interfaces[0].local = kInterface;
  interfaces[1].local = *SocketAddr::parse("10.0.2.2:40001");
  EXPECT_EQ(way_out(kPrimary, kPrimary, interfaces, clients).kind, WayOut::Kind::Primary);
  const auto second = way_out(interfaces[1].local, kPrimary, interfaces, clients);
  EXPECT_EQ(second.kind, WayOut::Kind::Host);
  // The index counts within `interfaces` and leaves out the primary socket, so the second entry is
  // 1.
  EXPECT_EQ(second.index, 1u);
  // A STUN client has no relayed address: nothing leaves from elsewhere.
  EXPECT_EQ(way_out(kPeer, kPrimary, interfaces, clients).kind, WayOut::Kind::None);
}

}  // namespace
}  // namespace telvo::carrier
