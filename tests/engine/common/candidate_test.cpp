/*
 * Checks ICE candidates from their building blocks up: the SipHash-1-3 hash and decimal parser
 * first, then priorities, address rules, foundations and the SDP line. OpenSSL supplies the
 * expected hash values, so the foundation test does not rely on the hash class it exercises.
 * Candidates are built by the factories, by setting fields directly or by parsing a line. The
 * factories leave the local preference unset, so tests that need the policy's value assign it
 * before asking for the priority or the foundation, which contains the priority.
 */
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/common/candidate.h"
#include "engine/common/decimal.h"
#include "engine/common/siphash.h"
#include "engine/common/text.h"

namespace telvo {
namespace {

// Dereferences without a check, so pass only text that parses.
SocketAddr addr(std::string_view text) { return *SocketAddr::parse(text); }

// SipHash-1-3 with zero keys as OpenSSL computes it, the independent reference.
uint64_t openssl_siphash13(const std::vector<uint8_t>& data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // Without these parameters OpenSSL would run its default round counts, 2 and 4, and every
  // comparison would fail. The size of 8 gives a tag that fills the 64-bit result exactly.
  unsigned size = 8, c_rounds = 1, d_rounds = 3;
  // The array stores pointers to the three locals, which must stay alive until the init call has
  // read them.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_construct_end()};
  uint8_t key[16] = {};
  EXPECT_EQ(EVP_MAC_init(ctx, key, sizeof key, params), 1);
  EVP_MAC_update(ctx, data.data(), data.size());
  uint8_t out[8];
  size_t out_len = 0;
  EVP_MAC_final(ctx, out, &out_len, sizeof out);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  uint64_t v = 0;
  // The tag is a little-endian number: starting at out[7] shifts that byte to the top and leaves
  // out[0] lowest, on a host of either byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | out[i];
  return v;
}

void put_u64_le(std::vector<uint8_t>& out, uint64_t v) {
  // Lowest byte first, so 1 becomes 01 followed by seven zero bytes. The foundation test builds
  // its hash input from these fixed eight-byte fields.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

TEST(SipHash13, MatchesOpenSslForEveryTailLengthAndSplit) {
  std::vector<uint8_t> data;
  // SipHash consumes eight-byte words and folds the leftover bytes into a last block together with
  // the length. Lengths 0 to 39 meet each leftover count from 0 to 7 five times. The vector holds
  // exactly len bytes at the top of each pass because one byte is appended at the bottom.
  for (size_t len = 0; len < 40; ++len) {
    SipHash13 whole;
    whole.update(data);
    SipHash13 pieces;
    // A third of the length often falls inside a word: at length 20 the cut is 6, so the second
    // update must first complete the word the first one left open. For lengths below 3 the first
    // piece is empty.
    size_t cut = len / 3;
    pieces.update(std::span(data).first(cut));
    pieces.update(std::span(data).subspan(cut));
    uint64_t expected = openssl_siphash13(data);
    EXPECT_EQ(whole.finish(), expected) << len;
    EXPECT_EQ(pieces.finish(), expected) << len;
    data.push_back(static_cast<uint8_t>(len * 7 + 1));
  }
}

TEST(Decimal, ConversionRulesAndTexts) {
  struct Case {
    std::string_view text;
    std::optional<uint16_t> value;
    std::string_view error;
  };
  const Case cases[] = {
      {"0", 0, ""},
      {"+7", 7, ""},
      {"007", 7, ""},
      {"65535", 65535, ""},
      {"65536", {}, "number too large to fit in target type"},
      {"99999a", {}, "number too large to fit in target type"},  // the overflow comes first
      {"7a", {}, "invalid digit found in string"},
      {"-1", {}, "invalid digit found in string"},
      {"+", {}, "invalid digit found in string"},
      {"++1", {}, "invalid digit found in string"},
      {"", {}, "cannot parse integer from empty string"},
  };
  // The error column is read only for rows without a value, so successful rows leave it blank.
  for (const auto& c : cases) {
    auto got = parse_decimal<uint16_t>(c.text);
    if (c.value) {
      EXPECT_EQ(got, *c.value) << c.text;
    } else {
      // Stops the test here on an unexpected success, since the next line needs an error to read.
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(to_string(got.error()), c.error) << c.text;
    }
  }
  EXPECT_EQ(parse_decimal<uint32_t>("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_decimal<uint32_t>("4294967296"));
}

TEST(Candidate, WorkedPriorities) {
  // The priority is the type preference shifted by 24, plus the local preference shifted by 8,
  // plus 255. For this host that is 126 * 2^24 + 65534 * 256 + 255 = 2130706175. The local
  // preference is 65535 less 1 for IPv4.
  auto host = *Candidate::host(addr("192.168.1.10:5000"), TransportProtocol::udp);
  host.local_preference = CandidatePolicy::local_preference(host, 0);
  EXPECT_EQ(*host.local_preference, 65534u);
  EXPECT_EQ(host.prio(), 2130706175u);

  // A relay starts from 0x3FFF, again less 1 for IPv4, and has type preference 2 over UDP: 2 *
  // 2^24 + 16382 * 256 + 255 = 37748479.
  auto relay = *Candidate::relayed(addr("203.0.113.7:3478"), addr("192.168.1.10:5000"), TransportProtocol::udp);
  relay.local_preference = CandidatePolicy::local_preference(relay, 0);
  EXPECT_EQ(*relay.local_preference, 0x3FFEu);
  EXPECT_EQ(relay.prio(), 37748479u);
}

TEST(Candidate, TypePreferencesAndLocalPreferencePolicy) {
  struct Case {
    CandidateKind kind;
    TransportProtocol protocol;
    // Asks for the priority the candidate would have as a peer-reflexive one. The kind's own
    // preference is then replaced, so a UDP host drops from 126 to 110 and a TCP relay rises from
    // 1 to 80.
    bool as_prflx;
    uint32_t type_pref;
  };
  const Case cases[] = {
      {CandidateKind::Host, TransportProtocol::udp, false, 126},
      {CandidateKind::Host, TransportProtocol::tcp, false, 90},
      {CandidateKind::PeerReflexive, TransportProtocol::udp, false, 110},
      {CandidateKind::PeerReflexive, TransportProtocol::tls, false, 80},
      {CandidateKind::ServerReflexive, TransportProtocol::tcp, false, 100},
      {CandidateKind::Relayed, TransportProtocol::udp, false, 2},
      {CandidateKind::Relayed, TransportProtocol::tcp, false, 1},
      {CandidateKind::Relayed, TransportProtocol::ssltcp, false, 0},
      {CandidateKind::Host, TransportProtocol::udp, true, 110},
      {CandidateKind::Relayed, TransportProtocol::tcp, true, 80},
  };
  for (const auto& c : cases) {
    // Setting the fields directly skips the factories' checks and leaves the local preference
    // unset, so the default for the address applies. The first row gives 126 * 2^24 + 65535 * 256
    // + 255 = 2130706431.
    Candidate cand;
    cand.kind = c.kind;
    cand.protocol = c.protocol;
    cand.address = addr("[2001:db8::1]:1");  // IPv6 default local preference 65535
    EXPECT_EQ(cand.prio(c.as_prflx), (c.type_pref << 24) + (65535u << 8) + 255) << to_string(c.kind);
  }

  Candidate explicit_prio;
  // An explicit priority is returned unchanged, even when the peer-reflexive form is requested.
  explicit_prio.explicit_priority = 7;
  EXPECT_EQ(explicit_prio.prio(true), 7u);

  auto v6_host = *Candidate::host(addr("[2001:db8::1]:1"), TransportProtocol::udp);
  // Each index step costs 2, so index 2 takes 4 from the host start of 0xFFFF.
  EXPECT_EQ(CandidatePolicy::local_preference(v6_host, 2), 0xFFFFu - 4);
  // Server-reflexive candidates start at 0x7FFF; this one loses 1 for IPv4 and 2 for index 1.
  auto srflx = *Candidate::server_reflexive(addr("198.51.100.1:1"), addr("10.0.0.1:1"), TransportProtocol::udp);
  EXPECT_EQ(CandidatePolicy::local_preference(srflx, 1), 0x7FFFu - 1 - 2);
  // A relay whose relayed and local addresses differ in IP version loses 1000. The relayed address
  // is IPv6, so the IPv4 deduction of 1 does not apply.
  auto mixed_relay = *Candidate::relayed(addr("[2001:db8::2]:1"), addr("10.0.0.1:1"), TransportProtocol::udp);
  EXPECT_EQ(CandidatePolicy::local_preference(mixed_relay, 0), 0x3FFFu - 1000);
  // A huge index floors at 0 instead of wrapping into an invalid priority.
  EXPECT_EQ(CandidatePolicy::local_preference(mixed_relay, 100000), 0u);
}

TEST(Candidate, ConstructorsSetAddressesAndCheckThem) {
  auto srflx = *Candidate::server_reflexive(addr("198.51.100.1:40000"), addr("10.0.0.1:5000"), TransportProtocol::udp);
  EXPECT_EQ(srflx.kind, CandidateKind::ServerReflexive);
  EXPECT_EQ(srflx.local, addr("10.0.0.1:5000"));
  EXPECT_EQ(srflx.base, addr("10.0.0.1:5000"));
  // The related address is a placeholder with port 0, not the real base, so the SDP line does not
  // reveal the local address.
  EXPECT_EQ(srflx.related_address, addr("0.0.0.0:0"));
  EXPECT_FALSE(srflx.explicit_priority || srflx.local_preference || srflx.explicit_foundation || srflx.ufrag);

  // Unlike a server-reflexive candidate, a relay may mix IP versions. Its base is the relayed
  // address itself, while local keeps the socket address, and the placeholder follows the relayed
  // address's version.
  auto relay = *Candidate::relayed(addr("[2001:db8::2]:3478"), addr("10.0.0.1:5000"), TransportProtocol::udp);
  EXPECT_EQ(relay.base, addr("[2001:db8::2]:3478"));
  EXPECT_EQ(relay.local, addr("10.0.0.1:5000"));
  EXPECT_EQ(relay.related_address, addr("[::]:0"));

  EXPECT_EQ(Candidate::server_reflexive(addr("198.51.100.1:1"), addr("[::1]:1"), TransportProtocol::udp).error(),
            "addr and base are different IP versions");
  EXPECT_EQ(Candidate::relayed(addr("224.0.0.1:1"), addr("10.0.0.1:1"), TransportProtocol::udp).error(),
            "invalid ip 224.0.0.1");
}

TEST(Candidate, AddressValidityForLocalAndRemoteCandidates) {
  struct Case {
    std::string_view ip;
    bool valid;
  };
  const Case cases[] = {
      {"0.0.0.0", false},      {"255.255.255.255", false}, {"224.0.0.1", false}, {"239.255.255.255", false},
      {"169.254.3.4", false},  {"::", false},              {"ff02::1", false},   {"10.0.0.1", true},
      {"223.255.255.255", true}, {"169.253.0.1", true},    {"fe80::1", true},    {"::1", true},
      // A mapped IPv4 address reaches the IPv4 address it maps.
      {"::ffff:224.0.0.1", false}, {"::ffff:255.255.255.255", false}, {"::ffff:169.254.0.1", false},
      {"::ffff:0.0.0.0", false},  {"::ffff:10.0.0.1", true},
  };
  for (const auto& c : cases) {
    // Each address goes through both the factory and the SDP parser, which must agree on the
    // verdict and on the text. The factory sees only the parsed address, so an invalid row has to
    // be spelled the way IpAddr prints it, or the error comparison fails.
    IpAddr ip = *IpAddr::parse(c.ip);
    auto local = Candidate::host(SocketAddr(ip, 9), TransportProtocol::udp);
    auto remote = Candidate::from_sdp_string(format("candidate:1 1 udp 1 {} 9 typ host", c.ip));
    EXPECT_EQ(local.has_value(), c.valid) << c.ip;
    EXPECT_EQ(remote.has_value(), c.valid) << c.ip;
    if (!c.valid) {
      EXPECT_EQ(local.error(), format("invalid ip {}", c.ip));
      EXPECT_EQ(remote.error(), format("invalid ip {}", c.ip));
    }
  }
}

TEST(Candidate, FoundationIsReversedPriorityThenSipHashOfKindIpsAndProtocol) {
  auto host = *Candidate::host(addr("192.168.1.10:5000"), TransportProtocol::udp);
  host.local_preference = 65534;  // priority 0x7EFFFEFF
  // The expected input is rebuilt by hand: kind, IP version tag, raw address octets, protocol.
  // That is 8 + 8 + 4 + 8 = 28 bytes here. The host has no related address and nothing is fed in
  // its place, and the port is not part of the hash.
  std::vector<uint8_t> bytes;
  put_u64_le(bytes, 0);  // host
  put_u64_le(bytes, 0);  // IPv4
  bytes.insert(bytes.end(), {192, 168, 1, 10});
  put_u64_le(bytes, 0);  // udp
  // The hash is printed without leading zeros, so it has 1 to 16 digits; 17 leaves room for the
  // terminator.
  char hash[17];
  std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(openssl_siphash13(bytes)));
  // The priority's bytes appear lowest first: 7E FF FE FF becomes ff fe ff 7e.
  EXPECT_EQ(host.foundation(), std::string("fffeff7e") + hash);

  // Address and base differ on purpose: the hash must take the base, ending in 9, and not the
  // address ending in 5. The related address follows with its own version tag, which brings the
  // input to 8 + 24 + 24 + 8 = 64 bytes.
  auto srflx = *Candidate::server_reflexive(addr("[2001:db8::5]:1"), addr("[2001:db8::9]:2"), TransportProtocol::tcp);
  bytes.clear();
  put_u64_le(bytes, 2);  // server-reflexive
  put_u64_le(bytes, 1);  // IPv6 base
  auto base = *IpAddr::parse("2001:db8::9");
  bytes.insert(bytes.end(), base.octets(), base.octets() + 16);
  put_u64_le(bytes, 1);  // IPv6 related address ::
  bytes.insert(bytes.end(), 16, 0);
  put_u64_le(bytes, 1);  // tcp
  uint32_t p = srflx.prio();
  std::snprintf(hash, sizeof hash, "%llx", static_cast<unsigned long long>(openssl_siphash13(bytes)));
  char prio_hex[9];
  // Two digits per byte keep the priority part at eight characters, unlike the unpadded hash.
  std::snprintf(prio_hex, sizeof prio_hex, "%02x%02x%02x%02x", p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff, p >> 24);
  EXPECT_EQ(srflx.foundation(), std::string(prio_hex) + hash);

  // A set foundation replaces the computed one entirely, with no priority prefix.
  host.explicit_foundation = "abc";
  EXPECT_EQ(host.foundation(), "abc");
}

TEST(Candidate, SdpTextOfRelayedCandidateAndRoundTrip) {
  auto relay = *Candidate::relayed(addr("203.0.113.7:3478"), addr("192.168.1.10:5000"), TransportProtocol::udp);
  relay.local_preference = CandidatePolicy::local_preference(relay, 0);
  relay.ufrag = "Ab12";
  std::string text = relay.to_sdp_string();
  EXPECT_EQ(text, format("candidate:{} 1 udp 37748479 203.0.113.7 3478 typ relay raddr 0.0.0.0 rport 0 ufrag Ab12",
                         relay.foundation()));

  Candidate tcp = *Candidate::host(addr("[2001:db8::1]:9"), TransportProtocol::tcp);
  tcp.tcptype = TcpType::passive;
  for (const Candidate& original : {relay, tcp}) {
    // The originals compute foundation and priority, while the parsed copies hold them as explicit
    // values taken from the line. Equal results therefore show that the text carries both. The
    // base is not written, so it stays unset after parsing.
    auto parsed = Candidate::from_sdp_string(original.to_sdp_string());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->foundation(), original.foundation());
    EXPECT_EQ(parsed->prio(), original.prio());
    EXPECT_EQ(parsed->to_sdp_string(), original.to_sdp_string());
    EXPECT_EQ(parsed->address, original.address);
    EXPECT_EQ(parsed->related_address, original.related_address);
    EXPECT_EQ(parsed->tcptype, original.tcptype);
    EXPECT_EQ(parsed->ufrag, original.ufrag);
    EXPECT_EQ(parsed->kind, original.kind);
    EXPECT_FALSE(parsed->base);
  }
  // The blank before the address shows it is written without brackets, and nothing may stand
  // between the type and tcptype because a host has no related address.
  EXPECT_EQ(tcp.to_sdp_string().find(" 2001:db8::1 9 typ host tcptype passive") != std::string::npos, true);
}

TEST(Candidate, ParsesBrowserAndLenientLines) {
  auto host = Candidate::from_sdp_string(
      "candidate:3052217934 1 udp 2122260223 192.168.1.20 54321 typ host generation 0 network-id 1 network-cost 10");
  ASSERT_TRUE(host) << host.error();
  EXPECT_EQ(host->explicit_foundation, "3052217934");
  EXPECT_EQ(host->explicit_priority, 2122260223u);
  EXPECT_EQ(host->address, addr("192.168.1.20:54321"));
  // A parsed host candidate is its own local address. The reflexive and relayed lines below get
  // the unspecified address of their IP version instead, since the line does not tell the real
  // one.
  EXPECT_EQ(host->local, host->address);
  EXPECT_EQ(host->kind, CandidateKind::Host);
  EXPECT_FALSE(host->related_address);
  EXPECT_FALSE(host->local_preference);

  auto srflx = Candidate::from_sdp_string(
      "a=candidate:842163049 1 udp 1686052607 198.51.100.4 61000 typ srflx raddr 192.168.1.20 rport 54321 "
      "generation 0 ufrag EsAw network-id 1");
  ASSERT_TRUE(srflx) << srflx.error();
  EXPECT_EQ(srflx->related_address, addr("192.168.1.20:54321"));
  EXPECT_EQ(srflx->local, addr("0.0.0.0:0"));
  EXPECT_EQ(srflx->ufrag, "EsAw");

  // Brackets belong to the address-with-port form; here the port is a separate token.
  auto relay = Candidate::from_sdp_string(
      "candidate:1 1 udp 41885439 [bad] 1 typ relay");
  EXPECT_EQ(relay.error(), "bad address: invalid IP address syntax");
  relay = Candidate::from_sdp_string(
      "candidate:1 1 UDP 41885439 2001:db8::7 50000 typ relay raddr 0.0.0.0 rport 0 generation 0");
  ASSERT_TRUE(relay) << relay.error();
  EXPECT_EQ(relay->kind, CandidateKind::Relayed);
  EXPECT_EQ(relay->local, addr("[::]:0"));

  // Chromium's trickled form: ufrag before network-id.
  auto trickled = Candidate::from_sdp_string(
      "candidate:3052217934 1 udp 2122260223 192.168.1.20 54321 typ host generation 0 ufrag X network-id 1 "
      "network-cost 50");
  ASSERT_TRUE(trickled) << trickled.error();
  EXPECT_EQ(trickled->ufrag, "X");
  EXPECT_EQ(trickled->address, host->address);

  auto tcp = Candidate::from_sdp_string("candidate:2 1 tcp 1518280447 192.168.1.20 9 typ host tcptype active generation 0");
  ASSERT_TRUE(tcp) << tcp.error();
  EXPECT_EQ(tcp->protocol, TransportProtocol::tcp);
  EXPECT_EQ(tcp->tcptype, TcpType::active);

  // White space around the line is trimmed, the protocol ignores case, and an unknown key is
  // skipped together with its value.
  auto lenient = Candidate::from_sdp_string("  \ta=candidate:1 1 UDP 5 10.0.0.1 9 typ host madeup value\r\n ");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->protocol, TransportProtocol::udp);
  EXPECT_FALSE(lenient->related_address);

  auto twice = Candidate::from_sdp_string("a=a=candidate:1 1 udp 5 10.0.0.1 9 typ host");
  ASSERT_TRUE(twice) << twice.error();
  EXPECT_EQ(twice->address, lenient->address);

  // Unicode white space (U+3000) separates tokens like a blank; a repeated key
  // replaces its earlier value; raddr without rport is dropped.
  auto odd = Candidate::from_sdp_string(
      "candidate:1\xe3\x80\x80" "1 udp 5 10.0.0.1 9 typ srflx raddr 10.0.0.2 ufrag a ufrag b");
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_EQ(odd->ufrag, "b");
  EXPECT_FALSE(odd->related_address);
}

TEST(Candidate, ParseFailureTexts) {
  struct Case {
    std::string_view line;
    std::string_view error;
  };
  // Fields are checked from left to right and the first failure decides the text, so many rows
  // simply stop one token further along than the last. The protocol ignores case but the candidate
  // type does not, as HOST shows. The row with an embedded zero byte passes its length, 32,
  // because a plain literal would end at that byte. Broken UTF-8 fails the line even inside a
  // value that would be skipped.
  const Case cases[] = {
      {"", "missing 'candidate:' prefix"},
      {"a= candidate:1 1 udp 5 10.0.0.1 9 typ host", "missing 'candidate:' prefix"},
      {"candidate:", "missing foundation"},
      {"candidate:1", "missing component-id"},
      {"candidate:1 65536", "bad component-id: number too large to fit in target type"},
      {"candidate:1 -1", "bad component-id: invalid digit found in string"},
      {"candidate:1 1", "missing protocol"},
      {"candidate:1 1 sctp", "invalid protocol: sctp"},
      {"candidate:1 1 udp", "missing priority"},
      {"candidate:1 1 udp 4294967296", "bad priority: number too large to fit in target type"},
      {"candidate:1 1 udp +", "bad priority: invalid digit found in string"},
      {"candidate:1 1 udp 5", "missing address"},
      {"candidate:1 1 udp 5 host.example.com 9", "bad address: invalid IP address syntax"},
      {"candidate:1 1 udp 5 fe80::1%eth0 9", "bad address: invalid IP address syntax"},
      {std::string_view("candidate:1 1 udp 5 10.0.0.1\0x 9", 32), "bad address: invalid IP address syntax"},
      {"candidate:1 1 udp 5 10.0.0.1", "missing port"},
      {"candidate:1 1 udp 5 10.0.0.1 9x", "bad port: invalid digit found in string"},
      {"candidate:1 1 udp 5 10.0.0.1 9", "expected 'typ', got: None"},
      {"candidate:1 1 udp 5 10.0.0.1 9 host", "expected 'typ', got: Some(\"host\")"},
      {"candidate:1 1 udp 5 10.0.0.1 9 ty\"p\\", "expected 'typ', got: Some(\"ty\\\"p\\\\\")"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ", "missing candidate type"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ HOST", "unknown candidate type: HOST"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host tcptype", "missing tcptype value"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host tcptype x",
       "bad tcptype: invalid TCP type (expected: active, passive, or so)"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host raddr", "missing raddr value"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host raddr x", "bad raddr: invalid IP address syntax"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host rport", "missing rport value"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host rport 70000", "bad rport: number too large to fit in target type"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host ufrag", "missing ufrag value"},
      // Bytes that are no UTF-8, in a kept field, a skipped one or the prefix.
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host ufrag u\xff", "invalid UTF-8"},
      {"candidate:\xc3( 1 udp 5 10.0.0.1 9 typ host", "invalid UTF-8"},
      {"candidate:1 1 udp 5 10.0.0.1 9 typ host madeup \xed\xa0\x80", "invalid UTF-8"},
      {"\xc0\xa0" "candidate:1 1 udp 5 10.0.0.1 9 typ host", "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    auto got = Candidate::from_sdp_string(c.line);
    ASSERT_FALSE(got) << c.line;
    EXPECT_EQ(got.error(), c.error) << c.line;
  }
  // An unknown key at the end without a value is simply skipped.
  EXPECT_TRUE(Candidate::from_sdp_string("candidate:1 1 udp 5 10.0.0.1 9 typ host generation"));
}

}  // namespace
}  // namespace telvo
