// The session's DTLS glue over real DTLS instances: role decision, gating
// before it, the handshake limit in simulated time, the peer-certificate
// check and the SRTP key split by role.
#include "engine/session/dtls/dtls.h"

#include <gtest/gtest.h>

#include "engine/session/dtls/fingerprint.h"
#include "platform/dtls/crypto_provider.h"

namespace telvo::rtc {
namespace {

const Instant kStart = Instant::from_nanos(10'000'000'000);

struct Peer {
  DtlsIdentity identity;
  std::unique_ptr<Dtls> dtls;
  std::vector<std::vector<uint8_t>> sent;
  std::vector<DtlsOutput> events;
  OptInstant timeout;

  // Polls the glue until its Timeout (or nothing, before the role).
  void drain() {
    std::vector<uint8_t> buffer(2048);
    while (auto out = dtls->poll_output(buffer)) {
      if (auto* p = std::get_if<DtlsOutput::Packet>(&out->value)) {
        sent.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(p->length));
      } else if (auto* t = std::get_if<DtlsOutput::Timeout>(&out->value)) {
        timeout = t->at;
        return;
      } else {
        events.push_back(std::move(*out));
      }
    }
  }
  template <class T>
  const T* first() const {
    for (const auto& e : events) {
      if (auto* v = std::get_if<T>(&e.value)) return v;
    }
    return nullptr;
  }
};

class DtlsGlue : public testing::Test {
 protected:
  Peer make_peer() {
    Peer peer;
    peer.identity = *crypto_->dtls->generate_certificate();
    auto instance = crypto_->dtls->new_dtls(peer.identity, kStart, DtlsVersionChoice::Dtls12, std::nullopt);
    peer.dtls = std::make_unique<Dtls>(std::move(*instance), local_fingerprint(peer.identity.certificate_der, *crypto_));
    return peer;
  }
  // Moves datagrams both ways until both are quiet.
  static void pump(Peer& a, Peer& b) {
    for (int round = 0; round < 32; ++round) {
      a.drain();
      b.drain();
      if (a.sent.empty() && b.sent.empty()) return;
      for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        for (const auto& d : from->sent) (void)to->dtls->handle_receive(d);
        from->sent.clear();
      }
    }
  }
  std::shared_ptr<const CryptoProvider> crypto_ = dtls::make_crypto_provider();
};

TEST_F(DtlsGlue, RoleComesFromTheAnswersSetupOnce) {
  struct Case {
    std::optional<sdp::Setup> setup;
    bool client;
  };
  const Case cases[] = {{sdp::Setup::Passive, true},
                        {sdp::Setup::Active, false},
                        {sdp::Setup::ActPass, false},
                        {std::nullopt, false}};
  for (const auto& c : cases) {
    Peer peer = make_peer();
    EXPECT_FALSE(peer.dtls->active().has_value());
    ASSERT_TRUE(peer.dtls->decide_role(c.setup, kStart).has_value());
    EXPECT_EQ(peer.dtls->active(), c.client);
    EXPECT_EQ(peer.dtls->instance().is_active(), c.client);
    // A second answer with the opposite setup changes nothing.
    auto other = c.client ? sdp::Setup::Active : sdp::Setup::Passive;
    ASSERT_TRUE(peer.dtls->decide_role(other, kStart).has_value());
    EXPECT_EQ(peer.dtls->active(), c.client);
    // A client sends its ClientHello at once; a server waits.
    peer.drain();
    EXPECT_EQ(peer.sent.size(), c.client ? 1u : 0u);
  }
}

TEST_F(DtlsGlue, BeforeTheRoleNothingReachesTheInstance) {
  Peer client = make_peer();
  Peer server = make_peer();
  ASSERT_TRUE(client.dtls->decide_role(sdp::Setup::Passive, kStart).has_value());
  client.drain();
  ASSERT_EQ(client.sent.size(), 1u);
  // The undecided side drops the ClientHello and refuses outgoing packets.
  EXPECT_TRUE(server.dtls->handle_receive(client.sent[0]).has_value());
  EXPECT_TRUE(server.dtls->handle_timeout(kStart + std::chrono::seconds(100)).has_value());
  auto refused = server.dtls->send_application_data(std::vector<uint8_t>{1, 2, 3});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().would_block);
  EXPECT_EQ(refused.error().display(), "DTLS handshake pending");
  std::vector<uint8_t> buffer(2048);
  EXPECT_FALSE(server.dtls->poll_output(buffer).has_value());
  server.drain();
  EXPECT_TRUE(server.sent.empty());
  // The client is decided but not yet connected: also "would block".
  auto early = client.dtls->send_application_data(std::vector<uint8_t>{1});
  ASSERT_FALSE(early.has_value());
  EXPECT_TRUE(early.error().would_block);
}

TEST_F(DtlsGlue, HandshakeCompletesWithCheckedCertificatesAndKeysSplitByRole) {
  Peer client = make_peer();
  Peer server = make_peer();
  client.dtls->set_remote_fingerprint(server.dtls->local_fingerprint());
  server.dtls->set_remote_fingerprint(client.dtls->local_fingerprint());
  server.dtls->set_remote_fingerprint(sdp::Fingerprint{"sha-256", std::vector<uint8_t>(32)});  // ignored: first kept
  ASSERT_TRUE(server.dtls->decide_role(sdp::Setup::Active, kStart).has_value());
  ASSERT_TRUE(client.dtls->decide_role(sdp::Setup::Passive, kStart).has_value());
  pump(client, server);
  for (Peer* p : {&client, &server}) {
    ASSERT_NE(p->first<DtlsOutput::Connected>(), nullptr);
    auto* cert = p->first<DtlsOutput::PeerCert>();
    ASSERT_NE(cert, nullptr);
    EXPECT_TRUE(p->dtls->check_peer_cert(cert->der, true, *crypto_).has_value());
    ASSERT_NE(p->first<DtlsOutput::KeyingMaterial>(), nullptr);
  }
  EXPECT_TRUE(client.dtls->transmit_uses_client_keys());
  EXPECT_FALSE(client.dtls->receive_uses_client_keys());
  EXPECT_FALSE(server.dtls->transmit_uses_client_keys());
  EXPECT_TRUE(server.dtls->receive_uses_client_keys());

  // Connected: the handshake limit no longer applies, data passes.
  EXPECT_TRUE(client.dtls->handle_timeout(kStart + std::chrono::seconds(60)).has_value());
  EXPECT_TRUE(client.dtls->send_application_data(std::vector<uint8_t>(1100, 7)).has_value());
}

TEST_F(DtlsGlue, PeerCertificateOfAnotherKeyFailsTheCheck) {
  Peer client = make_peer();
  Peer server = make_peer();
  Peer stranger = make_peer();
  client.dtls->set_remote_fingerprint(stranger.dtls->local_fingerprint());
  ASSERT_TRUE(server.dtls->decide_role(sdp::Setup::Active, kStart).has_value());
  ASSERT_TRUE(client.dtls->decide_role(sdp::Setup::Passive, kStart).has_value());
  pump(client, server);
  auto* cert = client.first<DtlsOutput::PeerCert>();
  ASSERT_NE(cert, nullptr);
  auto checked = client.dtls->check_peer_cert(cert->der, true, *crypto_);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error(), "remote fingerprint no match");
}

TEST_F(DtlsGlue, HandshakeLimitCountsFromTheRoleDecisionInSimulatedTime) {
  // The server never answers: everything the client sends is lost.
  Peer client = make_peer();
  Instant decided = kStart + std::chrono::seconds(30);  // long after construction
  ASSERT_TRUE(client.dtls->decide_role(sdp::Setup::Passive, decided).has_value());
  client.drain();
  ASSERT_TRUE(client.timeout.has_value());
  EXPECT_LE(*client.timeout, decided + kDtlsHandshakeLimit);
  EXPECT_TRUE(client.dtls->handle_timeout(decided + std::chrono::milliseconds(39'500)).has_value());
  client.drain();
  // The instance's own retransmission deadline lies beyond the limit here
  // (its 1 s timer from 39.5 s), so the glue brings it forward to the limit.
  EXPECT_EQ(client.timeout, decided + kDtlsHandshakeLimit);
  auto failed = client.dtls->handle_timeout(decided + kDtlsHandshakeLimit);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().would_block);
  EXPECT_EQ(failed.error().display().rfind("DTLS error: ", 0), 0u) << failed.error().display();
}

TEST_F(DtlsGlue, EngineFailureOnReceiveIsADtlsError) {
  // A server that refuses a client without a certificate reports the
  // engine's reason through "DTLS error: ".
  Peer server = make_peer();
  ASSERT_TRUE(server.dtls->decide_role(sdp::Setup::Active, kStart).has_value());
  ASSERT_TRUE(server.dtls->send_application_data({}).has_value());  // nothing to take is not a refusal
  std::vector<uint8_t> alert = {21, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40};  // fatal handshake_failure
  auto result = server.dtls->handle_receive(alert);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display().rfind("DTLS error: ", 0), 0u);
}

}  // namespace
}  // namespace telvo::rtc
