// Our DTLS instance against an independent stack, GnuTLS, in memory through
// its push/pull callbacks: DTLS 1.2 completes in both roles, both sides
// export the same SRTP keying material, data flows both ways and our close
// reaches it.
#include <gnutls/dtls.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/dtls/dtls_provider.h"
#include "tests/platform/dtls/dtls_pair.h"

namespace telvo::dtls {
namespace {

using test::received_data;
using test::Side;

// A GnuTLS DTLS session whose transport is two datagram queues.
class GnutlsPeer {
 public:
  // The session is set up in a fixed order: credentials are loaded first, then attached, and the
  // callbacks are in place before the first step() can start a handshake.
  GnutlsPeer(bool server, const DtlsIdentity& identity) {
    gnutls_global_init();
    gnutls_certificate_allocate_credentials(&credentials_);
    gnutls_datum_t cert{const_cast<unsigned char*>(identity.certificate_der.data()),
                        static_cast<unsigned>(identity.certificate_der.size())};
    gnutls_datum_t key{const_cast<unsigned char*>(identity.private_key_der.data()),
                       static_cast<unsigned>(identity.private_key_der.size())};
    int loaded =
        gnutls_certificate_set_x509_key_mem2(credentials_, &cert, &key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN);
    EXPECT_GE(loaded, 0) << gnutls_strerror(loaded);
    gnutls_init(&session_, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_DATAGRAM | GNUTLS_NONBLOCK);
    // Removes every version and adds back only DTLS 1.2, so the handshake either settles on that
    // version or fails.
    EXPECT_EQ(gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-DTLS1.2", nullptr), 0);
    gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
    // A server does not ask for a client certificate by default. Requiring one gives the peer
    // certificate check something to read when our side is the client.
    if (server) gnutls_certificate_server_set_request(session_, GNUTLS_CERT_REQUIRE);
    EXPECT_EQ(gnutls_srtp_set_profile_direct(session_, "SRTP_AES128_CM_HMAC_SHA1_80", nullptr), 0);
    gnutls_dtls_set_mtu(session_, 1150);
    // The callbacks get this pointer back as self, so the object must stay at one address for as
    // long as the session lives.
    gnutls_transport_set_ptr(session_, this);
    gnutls_transport_set_push_function(session_, push);
    gnutls_transport_set_pull_function(session_, pull);
    gnutls_transport_set_pull_timeout_function(session_, pull_timeout);
  }
  ~GnutlsPeer() {
    // The session refers to the credentials, so it goes first.
    gnutls_deinit(session_);
    gnutls_certificate_free_credentials(credentials_);
    gnutls_global_deinit();
  }
  // A copy would share both handles and free them twice, and the session's callbacks would still
  // reach the first object. Deleting the copies also rules out moves.
  GnutlsPeer(const GnutlsPeer&) = delete;
  GnutlsPeer& operator=(const GnutlsPeer&) = delete;

  // Runs the handshake or reads records; returns a fatal GnuTLS error text.
  std::optional<std::string> step() {
    // Each call resumes the handshake where it stopped. A non-fatal result such as GNUTLS_E_AGAIN
    // leaves connected_ false, so the read loop is skipped until more datagrams come in.
    if (!connected_) {
      int r = gnutls_handshake(session_);
      if (r == 0) {
        connected_ = true;
      } else if (gnutls_error_is_fatal(r)) {
        return gnutls_strerror(r);
      }
    }
    // Also entered in the very call that finishes the handshake, so records already queued behind
    // the last flight are read at once. Other non-fatal results just try again.
    while (connected_) {
      uint8_t buffer[2048];
      ssize_t n = gnutls_record_recv(session_, buffer, sizeof buffer);
      if (n > 0) {
        received.insert(received.end(), buffer, buffer + n);
      } else if (n == 0) {
        closed = true;
        break;
      } else if (n == GNUTLS_E_AGAIN) {
        break;
      } else if (gnutls_error_is_fatal(static_cast<int>(n))) {
        return gnutls_strerror(static_cast<int>(n));
      }
    }
    return std::nullopt;
  }

  gnutls_session_t session_ = nullptr;
  gnutls_certificate_credentials_t credentials_ = nullptr;
  // Datagrams from our side, taken from the front one per pull.
  std::deque<std::vector<uint8_t>> inbox;
  std::vector<std::vector<uint8_t>> outbox;
  std::vector<uint8_t> received;
  bool connected_ = false;
  bool closed = false;  // the peer's close_notify was read

 private:
  static ssize_t push(gnutls_transport_ptr_t self, const void* data, size_t length) {
    auto bytes = static_cast<const uint8_t*>(data);
    // One push is one datagram, so the boundaries between datagrams survive the queue.
    static_cast<GnutlsPeer*>(self)->outbox.emplace_back(bytes, bytes + length);
    return static_cast<ssize_t>(length);
  }
  static ssize_t pull(gnutls_transport_ptr_t self, void* data, size_t capacity) {
    auto* peer = static_cast<GnutlsPeer*>(self);
    if (peer->inbox.empty()) {
      // The -1 alone does not say why. EAGAIN makes GnuTLS report GNUTLS_E_AGAIN, which step()
      // takes as "nothing more for now".
      gnutls_transport_set_errno(peer->session_, EAGAIN);
      return -1;
    }
    auto datagram = std::move(peer->inbox.front());
    peer->inbox.pop_front();
    // As with a UDP read, whatever exceeds the capacity is lost with its datagram.
    size_t n = std::min(capacity, datagram.size());
    std::memcpy(data, datagram.data(), n);
    return static_cast<ssize_t>(n);
  }
  // Ignores the wait time: everything runs on one thread, so nothing could arrive during a wait. 0
  // means timed out, 1 means data is ready.
  static int pull_timeout(gnutls_transport_ptr_t self, unsigned int) {
    return static_cast<GnutlsPeer*>(self)->inbox.empty() ? 0 : 1;
  }
};

// Moves datagrams between the two until both are quiet.
std::optional<std::string> pump(Side& ours, GnutlsPeer& theirs) {
  for (int round = 0; round < 64; ++round) {
    // Stepping GnuTLS first lets it consume the last round's datagrams and, as a client, send the
    // opening flight before the check for silence.
    if (auto failed = theirs.step()) return "GnuTLS: " + *failed;
    ours.drain();
    // Quiet does not mean connected: a handshake that nobody started ends here too, so callers
    // check the connection themselves.
    if (ours.outbox.empty() && theirs.outbox.empty()) return std::nullopt;
    for (auto& d : ours.outbox) theirs.inbox.push_back(std::move(d));
    ours.outbox.clear();
    for (const auto& d : theirs.outbox) {
      if (auto r = ours.dtls->handle_packet(d); !r) return "ours: " + r.error();
    }
    theirs.outbox.clear();
  }
  return "the wire never went quiet";
}

void expect_connected_and_talking(Side& ours, GnutlsPeer& theirs) {
  ASSERT_TRUE(theirs.connected_);
  ASSERT_TRUE(ours.has<DtlsOutput::Connected>());
  ASSERT_EQ(gnutls_protocol_get_version(theirs.session_), GNUTLS_DTLS1_2);

  // The keying material is the same on both sides (RFC 5764 section 4.2).
  auto keys = ours.events_of<DtlsOutput::KeyingMaterial>();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]->profile, SrtpProfile::Aes128CmSha1_80);
  // 60 bytes are two 16-byte keys and two 14-byte salts: 2 * (16 + 14).
  std::vector<uint8_t> theirs_material(60);
  gnutls_datum_t ck, cs, sk, ss;
  ASSERT_EQ(gnutls_srtp_get_keys(theirs.session_, theirs_material.data(), theirs_material.size(), &ck, &cs, &sk, &ss),
            60);
  EXPECT_EQ(std::vector<uint8_t>(keys[0]->bytes.begin(), keys[0]->bytes.end()), theirs_material);

  // Each side saw the other's certificate.
  unsigned int count = 0;
  const gnutls_datum_t* peers = gnutls_certificate_get_peers(theirs.session_, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::vector<uint8_t>(peers[0].data, peers[0].data + peers[0].size), ours.identity.certificate_der);
  ASSERT_EQ(ours.events_of<DtlsOutput::PeerCert>().size(), 1u);

  // Records both ways, ours sealed and opened by our own record protection
  // (GnuTLS picks an AES-GCM suite), then our close_notify.
  EXPECT_TRUE(test::protects_records(ours)) << gnutls_cipher_get_name(gnutls_cipher_get(theirs.session_));
  std::vector<uint8_t> pings;
  for (size_t size : {1100, 1, 1100}) {
    // The fill byte is the size cut to 8 bits: 1100 gives 0x4c and 1 gives 0x01, so the middle
    // record stands out if the order changes.
    std::vector<uint8_t> ping(size, static_cast<uint8_t>(size));
    ASSERT_EQ(ours.dtls->send_application_data(ping), ping.size());
    pings.insert(pings.end(), ping.begin(), ping.end());
  }
  // Both records wait in the peer's outbox until the pump below delivers them.
  ASSERT_EQ(gnutls_record_send(theirs.session_, "pong", 4), 4);
  ASSERT_EQ(gnutls_record_send(theirs.session_, "pong", 4), 4);
  EXPECT_FALSE(pump(ours, theirs).has_value());
  // Received records are joined together, so this compares content and order, not record
  // boundaries.
  EXPECT_EQ(theirs.received, pings);
  EXPECT_EQ(received_data(ours), std::vector<uint8_t>({'p', 'o', 'n', 'g', 'p', 'o', 'n', 'g'}));
  ASSERT_TRUE(ours.dtls->close().has_value());
  EXPECT_FALSE(pump(ours, theirs).has_value());
  EXPECT_TRUE(theirs.closed);
}

TEST(GnutlsCounterpart, OursAsClient) {
  AwsLcDtlsProvider provider;
  Side ours = test::make_side(provider);
  GnutlsPeer theirs(true, *provider.generate_certificate());
  // Makes our side open the handshake, since a GnuTLS server waits for the first flight.
  ours.dtls->set_active(true);
  auto failure = pump(ours, theirs);
  ASSERT_FALSE(failure.has_value()) << *failure;
  expect_connected_and_talking(ours, theirs);
}

TEST(GnutlsCounterpart, OursAsServer) {
  AwsLcDtlsProvider provider;
  Side ours = test::make_side(provider);
  GnutlsPeer theirs(false, *provider.generate_certificate());
  // No set_active here: the GnuTLS client speaks first, from the pump's first step.
  auto failure = pump(ours, theirs);
  ASSERT_FALSE(failure.has_value()) << *failure;
  expect_connected_and_talking(ours, theirs);
}

}  // namespace
}  // namespace telvo::dtls
