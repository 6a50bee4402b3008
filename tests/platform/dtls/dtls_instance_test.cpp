// The DTLS instance between two copies of itself over an in-memory wire:
// creation rules, the handshake with each SRTP profile, gating, hostile
// records, close, retransmission, and a peer that shows no certificate.
#include "platform/dtls/dtls_instance.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <set>
#include <thread>

#include "engine/common/dtls_output_debug.h"
#include "platform/dtls/dtls_provider.h"
#include "platform/dtls/record_header.h"
#include "platform/dtls/replay_window.h"
#include "tests/platform/dtls/dtls_pair.h"

namespace telvo::dtls {
namespace {

using test::connected_pair;
using test::make_side;
using test::pump;
using test::received_data;
using test::Side;

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(DtlsProvider, CreationRules) {
  AwsLcDtlsProvider provider;
  EXPECT_EQ(provider.debug_name(), "AwsLcDtlsProvider");
  EXPECT_FALSE(provider.is_test());
  auto identity = *provider.generate_certificate();
  Instant now = Instant::from_nanos(5);
  struct Case {
    DtlsVersionChoice version;
    std::optional<size_t> mtu;
    bool ok;
  };
  const Case cases[] = {
      {DtlsVersionChoice::Dtls12, std::nullopt, true},
      {DtlsVersionChoice::Automatic, std::nullopt, true},  // falls back to a DTLS 1.2 server
      {DtlsVersionChoice::Dtls12, 300, true},
      {DtlsVersionChoice::Dtls12, 63, false},
      {DtlsVersionChoice::Dtls12, 200, false},  // below OpenSSL's own floor of 256
      {DtlsVersionChoice::Dtls13, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto made = provider.new_dtls(identity, now, c.version, c.mtu);
    ASSERT_EQ(made.has_value(), c.ok) << static_cast<int>(c.version) << " mtu " << c.mtu.value_or(0) << " "
                                      << (made ? "" : made.error());
    if (!c.ok) {
      EXPECT_EQ(made.error().rfind("DTLS configuration could not be created: ", 0), 0u) << made.error();
      continue;
    }
    auto& dtls = **made;
    EXPECT_EQ(dtls.debug_name(), "AwsLcDtlsInstance");
    EXPECT_FALSE(dtls.is_active());
    EXPECT_EQ(dtls.protocol_version(), std::optional<uint16_t>(0xFEFD));
    EXPECT_FALSE(dtls.is_closing());
    EXPECT_FALSE(dtls.is_closed());
  }
  DtlsIdentity broken = identity;
  broken.certificate_der.resize(10);
  EXPECT_FALSE(provider.new_dtls(broken, now, DtlsVersionChoice::Dtls12, std::nullopt).has_value());
}

TEST(DtlsInstance, SetActiveTwiceIsOnceAndSendsOneClientHello) {
  AwsLcDtlsProvider provider;
  Side client = make_side(provider);
  client.dtls->set_active(true);
  client.dtls->set_active(true);
  EXPECT_TRUE(client.dtls->is_active());
  // A buffer too short for the ClientHello is told its size; the datagram waits.
  std::vector<uint8_t> tiny(10);
  auto short_poll = client.dtls->poll_output(tiny);
  auto* too_small = std::get_if<DtlsOutput::BufferTooSmall>(&short_poll.value);
  ASSERT_NE(too_small, nullptr);
  EXPECT_GT(too_small->needed, 100u);
  client.drain();
  ASSERT_EQ(client.outbox.size(), 1u);
  EXPECT_EQ(client.outbox[0].size(), too_small->needed);
  // The first flight's timer runs 1 s from the caller's clock.
  EXPECT_GT(client.timeout, Instant::from_nanos(1'000'000'000) + std::chrono::milliseconds(900));
  EXPECT_LE(client.timeout, Instant::from_nanos(1'000'000'000) + std::chrono::seconds(1));
}

TEST(DtlsInstance, ClientTurnedBackIntoAServerHandshakesAsServer) {
  AwsLcDtlsProvider provider;
  Side flipped = make_side(provider);
  flipped.dtls->set_active(true);  // its ClientHello is queued...
  flipped.dtls->set_active(false);  // ...and dropped with the client role
  EXPECT_FALSE(flipped.dtls->is_active());
  flipped.drain();
  EXPECT_TRUE(flipped.outbox.empty());
  Side client = make_side(provider);
  client.dtls->set_active(true);
  EXPECT_FALSE(pump(client, flipped).has_value());
  EXPECT_TRUE(client.has<DtlsOutput::Connected>() && flipped.has<DtlsOutput::Connected>());
}

struct ProfileCase {
  SrtpProfile profile;
  size_t keying_length;
};

void PrintTo(const ProfileCase& c, std::ostream* out) { *out << "profile " << static_cast<int>(c.profile); }

class Handshake : public testing::TestWithParam<ProfileCase> {};

TEST_P(Handshake, EachProfileGivesBothSidesTheSameKeysAndCertificates) {
  AwsLcDtlsProvider client_provider;
  AwsLcDtlsProvider server_provider(DtlsSettings{{GetParam().profile}});
  auto [client, server] = connected_pair(client_provider, server_provider);
  for (Side* side : {&client, &server}) {
    // The peer's certificate comes first, before Connected and any data.
    ASSERT_GE(side->events.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<DtlsOutput::PeerCert>(side->events[0].value));
    ASSERT_TRUE(std::holds_alternative<DtlsOutput::KeyingMaterial>(side->events[1].value));
    ASSERT_TRUE(std::holds_alternative<DtlsOutput::Connected>(side->events[2].value));
    auto keys = side->events_of<DtlsOutput::KeyingMaterial>()[0];
    EXPECT_EQ(keys->profile, GetParam().profile);
    EXPECT_EQ(keys->bytes.size(), GetParam().keying_length);
  }
  EXPECT_EQ(client.events_of<DtlsOutput::PeerCert>()[0]->der, server.identity.certificate_der);
  EXPECT_EQ(server.events_of<DtlsOutput::PeerCert>()[0]->der, client.identity.certificate_der);
  EXPECT_EQ(client.events_of<DtlsOutput::KeyingMaterial>()[0]->bytes,
            server.events_of<DtlsOutput::KeyingMaterial>()[0]->bytes);
  // The debug form of the keys names their length and profile, never a byte.
  EXPECT_EQ(debug_string(client.events[1]),
            "KeyingMaterial(<" + std::to_string(GetParam().keying_length) + " bytes redacted>, " +
                debug_name(GetParam().profile) + ")");

  // Application data both ways, in 1100-byte records as SCTP sends them,
  // sealed and opened by our own record protection on both sides.
  EXPECT_TRUE(test::protects_records(client) && test::protects_records(server));
  std::vector<uint8_t> big(1100, 0xab);
  EXPECT_EQ(client.dtls->send_application_data(big), big.size());
  EXPECT_EQ(server.dtls->send_application_data(bytes_of("pong")), 4u);
  EXPECT_FALSE(pump(client, server).has_value());
  EXPECT_EQ(received_data(server), big);
  EXPECT_EQ(received_data(client), std::vector<uint8_t>({'p', 'o', 'n', 'g'}));
}

INSTANTIATE_TEST_SUITE_P(Profiles, Handshake,
                         testing::Values(ProfileCase{SrtpProfile::Aes128CmSha1_80, 60},
                                         ProfileCase{SrtpProfile::AeadAes128Gcm, 56},
                                         ProfileCase{SrtpProfile::AeadAes256Gcm, 88}),
                         [](const auto& c) { return std::to_string(static_cast<int>(c.param.profile)); });

TEST(DtlsInstance, DataIsRefusedUntilTheHandshakeCompletes) {
  AwsLcDtlsProvider provider;
  Side client = make_side(provider);
  Side server = make_side(provider);
  EXPECT_EQ(server.dtls->send_application_data(bytes_of("early")), 0u);
  client.dtls->set_active(true);
  EXPECT_EQ(client.dtls->send_application_data(bytes_of("early")), 0u);
  // Mid-handshake: the server has seen the ClientHello only.
  client.drain();
  ASSERT_TRUE(server.dtls->handle_packet(client.outbox.at(0)).has_value());
  client.outbox.clear();
  EXPECT_EQ(server.dtls->send_application_data(bytes_of("early")), 0u);
  EXPECT_FALSE(pump(client, server).has_value());
  EXPECT_TRUE(client.has<DtlsOutput::Connected>() && server.has<DtlsOutput::Connected>());
  EXPECT_TRUE(received_data(client).empty() && received_data(server).empty());
}

TEST(DtlsInstance, DatagramsFillButNeverExceedTheMtu) {
  AwsLcDtlsProvider provider;
  for (std::optional<size_t> mtu : {std::optional<size_t>(300), std::optional<size_t>()}) {
    size_t limit = mtu.value_or(1150);
    Side client = make_side(provider, mtu);
    Side server = make_side(provider, mtu);
    client.dtls->set_active(true);
    size_t largest = 0;
    auto measure = [&](const Side&, size_t, const std::vector<uint8_t>& d) {
      largest = std::max(largest, d.size());
      return true;
    };
    EXPECT_FALSE(pump(client, server, measure).has_value());
    EXPECT_TRUE(client.has<DtlsOutput::Connected>() && server.has<DtlsOutput::Connected>());
    EXPECT_LE(largest, limit);
    // Records of a flight share a datagram up to the limit, not one each.
    EXPECT_GT(largest, std::min<size_t>(limit - 60, 500)) << "MTU " << limit;
  }
}

TEST(DtlsInstance, HostileRecordsAfterTheHandshakeLeaveItWorking) {
  AwsLcDtlsProvider provider;
  auto [client, server] = connected_pair(provider, provider);
  ASSERT_EQ(client.dtls->send_application_data(bytes_of("real record")), 11u);
  client.drain();
  ASSERT_EQ(client.outbox.size(), 1u);
  std::vector<uint8_t> record = client.outbox[0];
  client.outbox.clear();

  std::vector<uint8_t> flipped = record;
  flipped.back() ^= 0x40;  // breaks the AEAD tag
  std::vector<uint8_t> truncated(record.begin(), record.begin() + 20);
  std::vector<uint8_t> header_only(record.begin(), record.begin() + 13);
  std::vector<uint8_t> length_lies = record;
  length_lies[12] = 0xff;  // record length beyond the datagram
  std::vector<uint8_t> garbage(200, 0x17);
  const std::vector<uint8_t> hostile[] = {flipped, truncated, header_only, length_lies, garbage, {0x16}};
  for (const auto& h : hostile) EXPECT_TRUE(server.dtls->handle_packet(h).has_value());
  server.drain();
  EXPECT_TRUE(received_data(server).empty());

  // The genuine record still opens, once; a replay of it is dropped.
  ASSERT_TRUE(server.dtls->handle_packet(record).has_value());
  ASSERT_TRUE(server.dtls->handle_packet(record).has_value());
  server.drain();
  auto genuine = bytes_of("real record");
  EXPECT_EQ(received_data(server), std::vector<uint8_t>(genuine.begin(), genuine.end()));
  EXPECT_EQ(server.dtls->send_application_data(bytes_of("still up")), 8u);
  EXPECT_FALSE(pump(client, server).has_value());
  EXPECT_EQ(received_data(client).size(), 8u);
}

TEST(DtlsInstance, StaleErrorsOfOtherOpenSslUsersAreNotOurs) {
  AwsLcDtlsProvider provider;
  Side client = make_side(provider);
  Side server = make_side(provider);
  client.dtls->set_active(true);
  // Other code on this thread left an entry in OpenSSL's error queue.
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  EXPECT_FALSE(pump(client, server).has_value());
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  ASSERT_EQ(client.dtls->send_application_data(bytes_of("after")), 5u);
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  EXPECT_FALSE(pump(client, server).has_value());
  EXPECT_EQ(received_data(server).size(), 5u);
  ERR_clear_error();
}

TEST(DtlsInstance, CloseSendsOneCloseNotifySeenOnce) {
  AwsLcDtlsProvider provider;
  auto [client, server] = connected_pair(provider, provider);
  ASSERT_TRUE(client.dtls->close().has_value());
  ASSERT_TRUE(client.dtls->close().has_value());  // a second close sends nothing more
  EXPECT_TRUE(client.dtls->is_closing());
  EXPECT_FALSE(client.dtls->is_closed());
  client.drain();
  ASSERT_EQ(client.outbox.size(), 1u);
  EXPECT_FALSE(client.dtls->is_closing());
  EXPECT_TRUE(client.dtls->is_closed());
  EXPECT_FALSE(client.dtls->send_application_data(bytes_of("late")).has_value());

  auto alert = client.outbox[0];
  ASSERT_TRUE(server.dtls->handle_packet(alert).has_value());
  (void)server.dtls->handle_packet(alert);  // a duplicate on the wire
  server.drain();
  EXPECT_EQ(server.events_of<DtlsOutput::CloseNotify>().size(), 1u);
  // Writing to a peer that closed is refused, and the instance stays sane.
  EXPECT_FALSE(server.dtls->send_application_data(bytes_of("late")).has_value());
  EXPECT_TRUE(server.dtls->handle_timeout(Instant::from_nanos(2'000'000'000)).has_value());
}

TEST(DtlsInstance, CloseBeforeTheHandshakeSendsNothing) {
  AwsLcDtlsProvider provider;
  Side server = make_side(provider);
  ASSERT_TRUE(server.dtls->close().has_value());
  server.drain();
  EXPECT_TRUE(server.outbox.empty());
  EXPECT_TRUE(server.dtls->is_closed());
}

TEST(DtlsInstance, LostFirstFlightIsSentAgainAfterItsTimer) {
  // OpenSSL times flights by its own clock, so this waits in real time.
  AwsLcDtlsProvider provider;
  Side client = make_side(provider);
  Side server = make_side(provider);
  client.dtls->set_active(true);
  client.drain();
  ASSERT_EQ(client.outbox.size(), 1u);
  client.outbox.clear();  // the ClientHello is lost

  Instant now = Instant::from_nanos(1'000'000'000);
  ASSERT_TRUE(client.dtls->handle_timeout(now + std::chrono::milliseconds(10)).has_value());
  client.drain();
  EXPECT_TRUE(client.outbox.empty()) << "retransmitted before its timer";

  std::this_thread::sleep_for(std::chrono::milliseconds(1050));
  ASSERT_TRUE(client.dtls->handle_timeout(now + std::chrono::milliseconds(1050)).has_value());
  client.drain();
  ASSERT_EQ(client.outbox.size(), 1u);
  // The timer doubled: the next one is about 2 s away.
  EXPECT_GT(client.timeout, now + std::chrono::milliseconds(1050) + std::chrono::milliseconds(1900));
  EXPECT_FALSE(pump(client, server).has_value());
  EXPECT_TRUE(client.has<DtlsOutput::Connected>() && server.has<DtlsOutput::Connected>());
}

// A bare OpenSSL DTLS peer over memory BIOs, to do what our own instance
// never does: show no certificate, or ask for a renegotiation.
class RawPeer {
 public:
  RawPeer(bool server, const DtlsIdentity* identity, const char* suites = "ECDHE-ECDSA-AES128-GCM-SHA256",
          const char* groups = "X25519:P-256") {
    ctx_ = SSL_CTX_new(server ? DTLS_server_method() : DTLS_client_method());
    SSL_CTX_set_cipher_list(ctx_, suites);
    SSL_CTX_set1_groups_list(ctx_, groups);
    if (identity) {
      SSL_CTX_use_certificate_ASN1(ctx_, static_cast<int>(identity->certificate_der.size()),
                                   identity->certificate_der.data());
      SSL_CTX_use_PrivateKey_ASN1(EVP_PKEY_EC, ctx_, identity->private_key_der.data(),
                                  static_cast<long>(identity->private_key_der.size()));
    }
    ssl_ = SSL_new(ctx_);
    outgoing_ = BIO_new(BIO_s_mem());
    incoming_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, incoming_, outgoing_);
    if (server) {
      SSL_set_accept_state(ssl_);
    } else {
      SSL_set_connect_state(ssl_);
    }
  }
  ~RawPeer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Runs this peer's handshake step and trades one flight with ours
  // (`server`, whichever its role); returns our side's error, if any.
  std::optional<std::string> exchange(Side& server) {
    SSL_do_handshake(ssl_);
    std::vector<uint8_t> flight = take_output();
    std::optional<std::string> failure;
    if (!flight.empty()) {
      if (auto r = server.dtls->handle_packet(flight); !r) failure = r.error();
    }
    server.drain();
    for (const auto& d : server.outbox) give(d);
    server.outbox.clear();
    return failure;
  }
  SSL* ssl() { return ssl_; }

  // What this peer wrote since the last take, all its records in one run.
  std::vector<uint8_t> take_output() {
    std::vector<uint8_t> bytes(static_cast<size_t>(BIO_ctrl_pending(outgoing_)));
    if (!bytes.empty()) BIO_read(outgoing_, bytes.data(), static_cast<int>(bytes.size()));
    if (!bytes.empty()) from_theirs.push_back(bytes);
    return bytes;
  }
  // Hands this peer a datagram of ours.
  void give(const std::vector<uint8_t>& datagram) {
    BIO_write(incoming_, datagram.data(), static_cast<int>(datagram.size()));
    from_ours.push_back(datagram);
  }
  // Reads every record of data this peer can; true when it then saw a
  // close_notify.
  bool read_all(std::vector<uint8_t>& into) {
    uint8_t buffer[20000];
    int n = 0;
    while ((n = SSL_read(ssl_, buffer, sizeof buffer)) > 0) into.insert(into.end(), buffer, buffer + n);
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
  }

  // Every datagram our side sent, and every run of bytes this peer wrote, oldest first.
  std::vector<std::vector<uint8_t>> from_ours;
  std::vector<std::vector<uint8_t>> from_theirs;

 private:
  SSL_CTX* ctx_;
  SSL* ssl_;
  BIO* outgoing_;
  BIO* incoming_;
};

TEST(DtlsInstance, ServerRefusesAClientWithoutCertificate) {
  AwsLcDtlsProvider provider;
  Side server = make_side(provider);
  RawPeer client(false, nullptr);
  std::optional<std::string> failure;
  for (int round = 0; round < 8 && !failure; ++round) failure = client.exchange(server);
  EXPECT_TRUE(failure.has_value());
  EXPECT_FALSE(server.has<DtlsOutput::PeerCert>());
  EXPECT_FALSE(server.has<DtlsOutput::Connected>());
  // The failure sticks: later input gets the same error, never a connection.
  EXPECT_FALSE(server.dtls->handle_packet(bytes_of("x")).has_value());
}

TEST(DtlsInstance, OnlyTheConfiguredSuitesAndGroupsAreAgreed) {
  // In DTLS 1.2 a peer's groups also name the curves it takes for ECDSA
  // certificates (RFC 8422 section 5.1.1), so every agreeing peer lists P-256.
  struct Case {
    const char* suites;
    const char* groups;
    const char* agreed;  // nullptr: the handshake must fail
    int group;
  };
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-CHACHA20-POLY1305", "X25519:P-256",
       "ECDHE-ECDSA-AES128-GCM-SHA256", NID_X25519},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "P-384:P-256", "ECDHE-ECDSA-AES256-GCM-SHA384", NID_X9_62_prime256v1},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", "P-256", "ECDHE-ECDSA-CHACHA20-POLY1305", NID_X9_62_prime256v1},
      {"ECDHE-ECDSA-AES128-SHA", "X25519:P-256", nullptr, 0},  // CBC suites are not offered
      {"PSK-AES128-GCM-SHA256", "X25519:P-256", nullptr, 0},   // nor pre-shared keys
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "P-521", nullptr, 0},
  };
  AwsLcDtlsProvider provider;
  for (const auto& c : cases) {
    for (bool ours_is_client : {false, true}) {
      Side ours = make_side(provider);
      if (ours_is_client) ours.dtls->set_active(true);
      auto identity = *provider.generate_certificate();
      RawPeer theirs(ours_is_client, &identity, c.suites, c.groups);
      std::optional<std::string> failure;
      for (int round = 0; round < 8 && !failure && !SSL_is_init_finished(theirs.ssl()); ++round) {
        failure = theirs.exchange(ours);
      }
      std::string where = std::string(c.suites) + " " + c.groups + (ours_is_client ? " (ours client)" : "");
      if (!c.agreed) {
        EXPECT_FALSE(ours.has<DtlsOutput::Connected>()) << where;
        continue;
      }
      ASSERT_TRUE(SSL_is_init_finished(theirs.ssl())) << where << " " << failure.value_or("");
      EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(theirs.ssl())), c.agreed) << where;
      EXPECT_EQ(SSL_get_negotiated_group(theirs.ssl()), c.group) << where;
      EXPECT_TRUE(ours.has<DtlsOutput::Connected>()) << where;
    }
  }
}

TEST(DtlsInstance, RenegotiationIsRefusedInBothRoles) {
  AwsLcDtlsProvider provider;
  for (bool ours_is_client : {false, true}) {
    Side ours = make_side(provider);
    if (ours_is_client) ours.dtls->set_active(true);
    auto identity = *provider.generate_certificate();
    RawPeer theirs(ours_is_client, &identity);
    for (int round = 0; round < 8 && !SSL_is_init_finished(theirs.ssl()); ++round) {
      ASSERT_FALSE(theirs.exchange(ours).has_value());
    }
    ASSERT_TRUE(SSL_is_init_finished(theirs.ssl()));
    ASSERT_EQ(ours.events_of<DtlsOutput::Connected>().size(), 1u);

    ASSERT_EQ(SSL_renegotiate(theirs.ssl()), 1);
    theirs.from_ours.clear();
    for (int round = 0; round < 4; ++round) (void)theirs.exchange(ours);
    // We answer the ClientHello or HelloRequest with an alert
    // (no_renegotiation), never with a handshake record of our own.
    ASSERT_FALSE(theirs.from_ours.empty()) << "client " << ours_is_client;
    for (const auto& d : theirs.from_ours) EXPECT_NE(d[0], 22) << "renegotiation went ahead, client " << ours_is_client;
    EXPECT_EQ(ours.events_of<DtlsOutput::PeerCert>().size(), 1u);
    EXPECT_EQ(ours.events_of<DtlsOutput::Connected>().size(), 1u);
  }
}

// The headers of every record in `datagrams`.
std::vector<RecordHeader> records_in(const std::vector<std::vector<uint8_t>>& datagrams) {
  std::vector<RecordHeader> found;
  for (const auto& d : datagrams) {
    std::span<const uint8_t> rest(d);
    while (auto header = RecordHeader::parse(rest)) {
      found.push_back(*header);
      rest = rest.subspan(header->record_size());
    }
  }
  return found;
}

// Whether no two records of epoch 1 in `datagrams` share a sequence number.
bool sequences_unique(const std::vector<std::vector<uint8_t>>& datagrams) {
  std::set<uint64_t> sequences;
  size_t count = 0;
  for (const auto& h : records_in(datagrams)) {
    if (h.epoch != 1) continue;
    ++count;
    sequences.insert(h.sequence);
  }
  return sequences.size() == count;
}

TEST(DtlsInstance, ApplicationRecordsCrossABareOpenSslPeerBothWays) {
  // OpenSSL's own record layer opens what ours seals and the other way
  // round; a suite our protection does not handle stays with OpenSSL.
  struct Case {
    const char* suite;
    bool ours_protects;
  };
  const Case cases[] = {{"ECDHE-ECDSA-AES128-GCM-SHA256", true},
                        {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
                        {"ECDHE-ECDSA-CHACHA20-POLY1305", false}};
  AwsLcDtlsProvider provider;
  for (const auto& c : cases) {
    for (bool ours_is_client : {false, true}) {
      std::string where = std::string(c.suite) + (ours_is_client ? " (ours client)" : "");
      Side ours = make_side(provider);
      if (ours_is_client) ours.dtls->set_active(true);
      auto identity = *provider.generate_certificate();
      RawPeer theirs(ours_is_client, &identity, c.suite);
      for (int round = 0; round < 8 && !SSL_is_init_finished(theirs.ssl()); ++round) {
        ASSERT_FALSE(theirs.exchange(ours).has_value()) << where;
      }
      (void)theirs.exchange(ours);  // a server's Finished still on its way to ours
      ASSERT_TRUE(ours.has<DtlsOutput::Connected>()) << where;
      EXPECT_EQ(test::protects_records(ours), c.ours_protects) << where;

      // Ours to theirs: one record a datagram, the largest a record holds.
      std::vector<uint8_t> sent;
      for (size_t size : {1, 1100, 16384}) {
        std::vector<uint8_t> data(size, static_cast<uint8_t>(size));
        ASSERT_EQ(ours.dtls->send_application_data(data), size) << where;
        sent.insert(sent.end(), data.begin(), data.end());
      }
      ours.drain();
      std::vector<uint8_t> theirs_got;
      for (const auto& d : ours.outbox) {
        theirs.give(d);  // a memory BIO keeps no datagram bounds: one at a time
        EXPECT_FALSE(theirs.read_all(theirs_got));
      }
      ours.outbox.clear();
      EXPECT_EQ(theirs_got, sent) << where;

      // Theirs to ours: several records in one datagram.
      std::vector<uint8_t> answered;
      for (size_t size : {5000, 2, 1100}) {
        std::vector<uint8_t> data(size, static_cast<uint8_t>(size + 1));
        ASSERT_EQ(SSL_write(theirs.ssl(), data.data(), static_cast<int>(size)), static_cast<int>(size));
        answered.insert(answered.end(), data.begin(), data.end());
      }
      ASSERT_FALSE(theirs.exchange(ours).has_value()) << where;
      EXPECT_EQ(received_data(ours), answered) << where;

      // Our close_notify, written by OpenSSL after our own records, opens there.
      ASSERT_TRUE(ours.dtls->close().has_value());
      (void)theirs.exchange(ours);
      EXPECT_TRUE(theirs.read_all(theirs_got)) << where;

      EXPECT_TRUE(sequences_unique(theirs.from_ours)) << where;
    }
  }
}

TEST(DtlsInstance, FinishedSentAgainAfterOurRecordsTakesAFreshSequenceNumber) {
  // Ours is the server and its last flight is lost: its record protection
  // has taken over and sent data when the client's flight comes again, so
  // OpenSSL's copy of our Finished must be sealed anew to open there.
  AwsLcDtlsProvider provider;
  Side ours = make_side(provider);
  auto identity = *provider.generate_certificate();
  RawPeer theirs(false, &identity);
  ASSERT_FALSE(theirs.exchange(ours).has_value());  // ClientHello, and our flight
  // The client's last flight waits 200 ms for an answer before it is sent again.
  DTLS_set_timer_cb(theirs.ssl(), [](SSL*, unsigned int) -> unsigned int { return 200'000; });
  for (int round = 0; round < 8 && !ours.has<DtlsOutput::Connected>(); ++round) {
    ASSERT_FALSE(theirs.exchange(ours).has_value());
  }
  ASSERT_TRUE(ours.has<DtlsOutput::Connected>());
  ASSERT_FALSE(SSL_is_init_finished(theirs.ssl()));
  ASSERT_TRUE(test::protects_records(ours));
  // The flight that completed ours never arrived: the BIO forgets it.
  std::vector<uint8_t> lost(static_cast<size_t>(BIO_ctrl_pending(SSL_get_rbio(theirs.ssl()))));
  BIO_read(SSL_get_rbio(theirs.ssl()), lost.data(), static_cast<int>(lost.size()));
  ASSERT_EQ(ours.dtls->send_application_data(bytes_of("before")), 6u);
  ours.drain();
  // Lost too, but on the wire all the same.
  theirs.from_ours.insert(theirs.from_ours.end(), ours.outbox.begin(), ours.outbox.end());
  ours.outbox.clear();

  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_GE(DTLSv1_handle_timeout(theirs.ssl()), 0);
  // Its flight again, our answer, and its reading of that.
  for (int round = 0; round < 4 && !SSL_is_init_finished(theirs.ssl()); ++round) {
    ASSERT_FALSE(theirs.exchange(ours).has_value());
  }
  ASSERT_TRUE(SSL_is_init_finished(theirs.ssl()));
  ASSERT_EQ(ours.dtls->send_application_data(bytes_of("after")), 5u);
  ASSERT_FALSE(theirs.exchange(ours).has_value());
  std::vector<uint8_t> got;
  theirs.read_all(got);
  EXPECT_EQ(got, std::vector<uint8_t>({'a', 'f', 't', 'e', 'r'}));
  // The resent Finished did not reuse the number of "before" or of any
  // record sent in the epoch.
  auto sent_records = records_in(theirs.from_ours);
  EXPECT_TRUE(sequences_unique(theirs.from_ours));
  EXPECT_GE(std::ranges::count_if(sent_records, [](const auto& h) { return h.type == 22 && h.epoch == 1; }), 2);
}

TEST(DtlsInstance, DataThatOvertookTheFinishedIsDeliveredOnceEvenReplayed) {
  // Ours is the client: the server's first data overtakes its Finished on
  // the wire. OpenSSL holds it until the handshake ends; a copy arriving
  // after our record protection took over is a replay and is dropped. A
  // peer that sends more records early than ours keeps track of leaves
  // every record with OpenSSL, which still delivers them.
  struct Case {
    int early_records;
    bool ours_protects;
  };
  for (const Case c : {Case{1, true}, Case{40, false}}) {
    AwsLcDtlsProvider provider;
    Side ours = make_side(provider);
    ours.dtls->set_active(true);
    auto identity = *provider.generate_certificate();
    RawPeer theirs(true, &identity);
    std::vector<uint8_t> last_flight;
    for (int round = 0; round < 8 && !SSL_is_init_finished(theirs.ssl()); ++round) {
      SSL_do_handshake(theirs.ssl());
      std::vector<uint8_t> flight = theirs.take_output();
      if (SSL_is_init_finished(theirs.ssl())) {
        last_flight = flight;
        break;
      }
      if (!flight.empty()) {
        ASSERT_TRUE(ours.dtls->handle_packet(flight).has_value());
      }
      ours.drain();
      for (const auto& d : ours.outbox) theirs.give(d);
      ours.outbox.clear();
    }
    ASSERT_FALSE(last_flight.empty());
    std::vector<uint8_t> sent;
    for (int i = 0; i < c.early_records; ++i) {
      ASSERT_EQ(SSL_write(theirs.ssl(), "early", 5), 5);
      sent.insert(sent.end(), {'e', 'a', 'r', 'l', 'y'});
    }
    std::vector<uint8_t> early = theirs.take_output();

    ASSERT_TRUE(ours.dtls->handle_packet(early).has_value());
    ASSERT_TRUE(ours.dtls->handle_packet(last_flight).has_value());
    ASSERT_TRUE(ours.dtls->handle_packet(early).has_value());
    ours.drain();
    ASSERT_TRUE(ours.has<DtlsOutput::Connected>());
    EXPECT_EQ(test::protects_records(ours), c.ours_protects) << c.early_records;
    EXPECT_EQ(received_data(ours), sent) << c.early_records;

    // Either way the connection carries data both ways afterwards.
    ASSERT_EQ(SSL_write(theirs.ssl(), "late", 4), 4);
    ASSERT_TRUE(ours.dtls->handle_packet(theirs.take_output()).has_value());
    ASSERT_EQ(ours.dtls->send_application_data(bytes_of("back")), 4u);
    ours.drain();
    std::vector<uint8_t> got;
    for (const auto& d : ours.outbox) {
      theirs.give(d);
      theirs.read_all(got);
    }
    EXPECT_EQ(got, std::vector<uint8_t>({'b', 'a', 'c', 'k'})) << c.early_records;
    sent.insert(sent.end(), {'l', 'a', 't', 'e'});
    EXPECT_EQ(received_data(ours), sent) << c.early_records;
  }
}

TEST(ReplayWindow, TakesEachSequenceOnceWithinItsWidth) {
  ReplayWindow window;
  struct Step {
    uint64_t sequence;
    bool fresh;
  };
  const Step steps[] = {
      {5, true}, {5, false}, {4, true},   {6, true},  {4, false},   // in order, behind, duplicates
      {100, true}, {37, true}, {36, false},                         // 37 is the oldest the window holds
      {99, true}, {100, false}, {200, true}, {137, true}, {136, false}, {99, false},
      {RecordHeader::kSequenceLimit - 1, true},  {0, false},                             // a jump past the window forgets all behind it
  };
  for (const auto& step : steps) {
    EXPECT_EQ(window.fresh(step.sequence), step.fresh) << step.sequence;
    if (window.fresh(step.sequence)) window.take(step.sequence);
  }
}

}  // namespace
}  // namespace telvo::dtls
