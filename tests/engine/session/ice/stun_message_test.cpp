/*
 * Feeds raw STUN datagrams to StunMessage::parse and checks the decoded fields, the exact error
 * texts and how long a result stays usable. The datagrams are either RFC 5769 samples, whose real
 * HMACs let check_integrity run against an OpenSSL provider, or are put together from the small
 * builders message, attr and text, joined with operator+. Parsing and integrity checking are
 * separate steps: parse accepts a made-up 20-byte MESSAGE-INTEGRITY value, and only
 * check_integrity compares it with a key. The last tests keep a message after its datagram is gone
 * and split usernames into their two halves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/ice/stun_message.h"
#include "tests/engine/session/ice/test_hmac.h"

namespace telvo::rtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Views the characters as bytes without copying, so the text must outlive the returned span. The
// string literals passed here live for the whole program.
std::span<const uint8_t> key_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// RFC 5769 section 2.1: sample request (SOFTWARE, PRIORITY, ICE-CONTROLLED,
// USERNAME padded with blanks, MESSAGE-INTEGRITY, FINGERPRINT).
const Bytes kRfc5769Request = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
    0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
    0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
    0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
    0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};

// RFC 5769 section 2.2: sample IPv4 response.
const Bytes kRfc5769V4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 section 2.3: sample IPv6 response.
const Bytes kRfc5769V6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa,
    0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f,
    0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1,
    0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e,
    0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80,
    0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// RFC 5769 section 2.4: sample request with long-term credentials (UTF-8
// USERNAME, NONCE, REALM, MESSAGE-INTEGRITY, no FINGERPRINT).
const Bytes kRfc5769LongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29, 0xda,
    0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88, 0xe3, 0x83, 0xaa, 0xe3, 0x83, 0x83,
    0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00, 0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f, 0x34, 0x39, 0x39,
    0x6b, 0x39, 0x35, 0x34, 0x64, 0x36, 0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79,
    0x36, 0x34, 0x73, 0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72,
    0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6, 0x4a, 0x3e, 0x02, 0xb8, 0xe0, 0x71,
    0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

// The characters themselves serve as the HMAC key for the request, IPv4 and IPv6 samples; nothing
// is derived from them first.
constexpr std::string_view kRfc5769Password = "VOgYmcXo6WrTqBz/QlBxDz";
// Equals bytes 8 to 19 of the first three samples. The long-term sample carries a different id.
const TransactionId kRfc5769Id = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// A STUN message of the given type from raw attribute bytes, with a correct
// header length and a fixed transaction id.
Bytes message(uint16_t type, const Bytes& attrs) {
  // The length field is big-endian and leaves out the 20-byte header. A 514-byte username becomes
  // an attribute of 4 + 514 + 2 = 520 bytes, so the field holds 0x02 0x08. It is only 16 bits
  // wide, so attrs must stay below 65536 bytes.
  Bytes out = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(attrs.size() >> 8),
               static_cast<uint8_t>(attrs.size()), 0x21, 0x12, 0xa4, 0x42};
  // The id is the bytes 1 to 12, which brings the header to its full 20 bytes before the
  // attributes are appended.
  for (uint8_t i = 1; i <= 12; ++i) out.push_back(i);
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

// One attribute: type, length, value, zero padding.
Bytes attr(uint16_t type, const Bytes& value) {
  // The length field holds the unpadded size, so the parser can tell value from padding. A 3-byte
  // value gets length 3 and one zero byte after it, 8 bytes in all.
  Bytes out = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(value.size() >> 8),
               static_cast<uint8_t>(value.size())};
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4) out.push_back(0);
  return out;
}

Bytes text(std::string_view t) { return Bytes(t.begin(), t.end()); }
// The left side is taken by value, so a chain such as attr(...) + attr(...) + kIntegrity keeps
// extending a copy and leaves the constant untouched. The order of the operands is the order on
// the wire, which matters for the rules around MESSAGE-INTEGRITY.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same method, Binding (0x001), in all four classes. The class sits in bits 0x0010 and 0x0100:
// neither set is a request, the low one an indication, the high one a success and both a failure.
constexpr uint16_t kBindingRequest = 0x0001, kBindingIndication = 0x0011, kBindingSuccess = 0x0101,
                   kBindingFailure = 0x0111;
// Has the right length but is no real HMAC. It satisfies the parser's demand that the attribute be
// present, so messages built with it must not be expected to pass check_integrity.
const Bytes kIntegrity = attr(0x0008, Bytes(20, 0xAB));

TEST(StunParse, Rfc5769SamplesParseAndVerify) {
  testing::OpenSslTestHmac hmac;

  auto request = StunMessage::parse(kRfc5769Request);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->cls, StunClass::Request);
  EXPECT_EQ(request->method, StunMethod::Binding);
  EXPECT_EQ(request->transaction_id, kRfc5769Id);
  // The attribute length is 9, while the sample pads to 12 with blanks. A parser that took the
  // padding along would return three trailing spaces here.
  EXPECT_EQ(request->username, "evtj:h6vY");
  EXPECT_EQ(request->priority, 0x6e0001ffu);
  EXPECT_EQ(request->ice_controlled, 0x932ff9b151263b36u);
  // The sample carries only 0x8029, so the opposite role has to stay unset rather than read as
  // zero.
  EXPECT_FALSE(request->ice_controlling);
  EXPECT_EQ(request->fingerprint, 0xe57a3bcfu);
  EXPECT_TRUE(request->check_integrity(key_of(kRfc5769Password), hmac));
  // Differs from the right password only in the case of its last letter.
  EXPECT_FALSE(request->check_integrity(key_of("VOkJxbRl1RmTxUk/WvJxBT"), hmac));

  auto v4 = StunMessage::parse(kRfc5769V4Response);
  ASSERT_TRUE(v4) << v4.error();
  EXPECT_EQ(v4->cls, StunClass::Success);
  // The wire holds the address XORed with the magic cookie: port 0xa147 ^ 0x2112 = 0x8055 = 32853,
  // and e1 12 a6 43 ^ 21 12 a4 42 = c0 00 02 01, which is 192.0.2.1.
  EXPECT_EQ(v4->xor_mapped_address, SocketAddr::parse("192.0.2.1:32853"));
  EXPECT_EQ(v4->fingerprint, 0xc07d4c96u);
  EXPECT_TRUE(v4->check_integrity(key_of(kRfc5769Password), hmac));

  auto v6 = StunMessage::parse(kRfc5769V6Response);
  ASSERT_TRUE(v6) << v6.error();
  // For IPv6 the mask is the cookie followed by the transaction id, so this also proves that the
  // id takes part: a5 d3 f1 79 ^ b7 e7 a7 01 = 12 34 56 78, the third and fourth groups.
  EXPECT_EQ(v6->xor_mapped_address, SocketAddr::parse("[2001:db8:1234:5678:11:2233:4455:6677]:32853"));
  EXPECT_TRUE(v6->check_integrity(key_of(kRfc5769Password), hmac));

  // Any change to the signed bytes is caught.
  Bytes tampered = kRfc5769V4Response;
  tampered[45] ^= 1;  // inside XOR-MAPPED-ADDRESS
  EXPECT_FALSE(StunMessage::parse(tampered)->check_integrity(key_of(kRfc5769Password), hmac));

  // The long-term credential sample reads through every attribute (UTF-8
  // USERNAME, NONCE, REALM, MESSAGE-INTEGRITY) and is then refused by the ICE
  // rule for Binding requests: its USERNAME has no "ufrag:ufrag" form.
  auto long_term = StunMessage::parse(kRfc5769LongTermRequest);
  ASSERT_FALSE(long_term);
  // The sample has no PRIORITY either, so this text also fixes the order of the checks: username
  // comes before priority.
  EXPECT_EQ(long_term.error(), StunError::parse("STUN packet missing username"));
  // The same attributes in an Indication (no ICE rule) give the sample's texts.
  Bytes as_indication = kRfc5769LongTermRequest;
  // Turns type 0x0001 into 0x0011, the Binding indication, and leaves every attribute as it was.
  as_indication[1] = 0x11;
  auto indication = StunMessage::parse(as_indication);
  ASSERT_TRUE(indication) << indication.error();
  // Six characters of three UTF-8 bytes each make 18, the attribute's length; the two padding
  // bytes after them must not appear.
  EXPECT_EQ(indication->username, "\u30de\u30c8\u30ea\u30c3\u30af\u30b9");
  EXPECT_EQ(indication->nonce, "f//499k954d6OL34oL9FSTvy64sA");
  EXPECT_EQ(indication->realm, "example.org");
  // Only presence is checked. The HMAC covers the message type, so the byte changed above means
  // the stored value no longer matches this message.
  EXPECT_TRUE(indication->message_integrity);
}

// Each row is a datagram that must be refused with exactly the given text. The rows keep the rest
// of the message valid where they can, because the parser reports a single error and an earlier
// one would hide the one under test.
TEST(StunParse, FailureTexts) {
  struct Case {
    std::string_view name;
    Bytes datagram;
    std::string_view error;
  };
  // A bare header that then claims 4 bytes of attributes.
  Bytes short_length = message(kBindingIndication, {});
  short_length[3] = 4;
  // The claimed 2 also disagrees with the 4 bytes present, so the expected text shows that the
  // multiple-of-4 test runs before the size comparison.
  Bytes odd_length = message(kBindingIndication, Bytes(4, 0));
  odd_length[3] = 2;
  Bytes bad_cookie = message(kBindingIndication, {});
  bad_cookie[4] = 0x22;
  // Most rows use an Indication, since the ICE rules on username, priority and integrity do not
  // apply to it. The overlong texts are one byte past the limit, such as 514 against 513. An error
  // code is its class digit times 100 plus the last byte, so {0, 0, 7, 0} reads as 700, while {0,
  // 0, 8, 0} sets a bit above the three class bits and fails as reserved. The attribute running
  // past the end is written by hand because attr computes a matching length.
  const Case cases[] = {
      {"length field not a multiple of 4", odd_length, "len is not a multiple of 4"},
      {"length field beyond the datagram", short_length, "STUN length vs UDP packet mismatch"},
      {"shorter than a header", Bytes(12, 0), "STUN length vs UDP packet mismatch"},
      {"magic cookie", bad_cookie, "magic cookie mismatch"},
      {"attribute past the end", message(kBindingIndication, {0x00, 0x24, 0x00, 0x08, 1, 2, 3, 4}),
       "Bad STUN attribute length: 8 > 4"},
      {"long username", message(kBindingIndication, attr(0x0006, Bytes(514, 'a'))),
       "0x0006 too long str len: 514 (max 513)"},
      {"username not UTF-8", message(kBindingIndication, attr(0x0006, {'a', 0xff})), "0x0006 malformed utf-8"},
      {"long realm", message(kBindingIndication, attr(0x0014, Bytes(764, 'a'))),
       "0x0014 too long str len: 764 (max 763)"},
      {"nonce not UTF-8", message(kBindingIndication, attr(0x0015, {0xc0, 0x80})), "0x0015 malformed utf-8"},
      {"attribute 0x0022 not UTF-8", message(kBindingIndication, attr(0x0022, {0xfe})), "0x0022 malformed utf-8"},
      {"short integrity", message(kBindingIndication, attr(0x0008, Bytes(16, 0))),
       "Expected message integrity to have length 20"},
      {"short error code", message(kBindingFailure, attr(0x0009, {0, 0, 4})), "Error code length must be at least 4"},
      {"error code reserved bits", message(kBindingFailure, attr(0x0009, {0, 1, 4, 0})),
       "Expected 0 at top of error code"},
      {"error code reserved class bit", message(kBindingFailure, attr(0x0009, {0, 0, 8, 0})),
       "Expected 0 at top of error code"},
      {"error class 2", message(kBindingFailure, attr(0x0009, {0, 0, 2, 0})), "Error class is not in range: 200"},
      {"error class 7", message(kBindingFailure, attr(0x0009, {0, 0, 7, 0})), "Error class is not in range: 700"},
      {"error reason not UTF-8", message(kBindingFailure, attr(0x0009, {0, 0, 4, 0, 0xff})),
       "0x0009 malformed utf-8"},
      {"channel number length", message(kBindingIndication, attr(0x000C, {0x40, 0})),
       "Channel number that isn't 4 in length, was 2"},
      {"channel number range", message(kBindingIndication, attr(0x000C, {0x3f, 0xff, 0, 0})),
       "Channel number 16383 is not in valid range 0x4000-0x7FFF"},
      {"lifetime length", message(kBindingIndication, attr(0x000D, {0, 0})), "Lifetime that isn't 4 in length"},
      {"xor address too short", message(kBindingIndication, attr(0x0020, {0, 1})), "XOR buffer is too short: 2 < 4"},
      {"xor address family", message(kBindingIndication, attr(0x0012, {0, 3, 0, 0, 1, 2, 3, 4})),
       "Unknown IP version (3) or insufficient buffer length for it (4)"},
      {"xor IPv6 address too short", message(kBindingIndication, attr(0x0016, {0, 2, 0, 0, 1, 2, 3, 4})),
       "Unknown IP version (2) or insufficient buffer length for it (4)"},
      {"priority length", message(kBindingIndication, attr(0x0024, {0, 0})), "Priority that isnt 4 in length"},
      {"use-candidate length", message(kBindingIndication, attr(0x0025, {0, 0, 0, 0})),
       "UseCandidate that isnt 0 in length"},
      {"fingerprint length", message(kBindingIndication, attr(0x8028, {0, 0})), "Fingerprint length must be 4"},
      {"ice-controlled length", message(kBindingIndication, attr(0x8029, Bytes(4, 0))),
       "IceControlled that isnt 8 in length"},
      {"ice-controlling length", message(kBindingIndication, attr(0x802A, Bytes(12, 0))),
       "IceControlling that isnt 8 in length"},
      {"binding reply without integrity", message(kBindingSuccess, attr(0x0020, {0, 1, 0, 0, 1, 2, 3, 4})),
       "No message integrity in incoming STUN binding reply"},
      {"binding reply without mapped address", message(kBindingSuccess, kIntegrity), "STUN packet missing mapped addr"},
      {"binding request without integrity",
       message(kBindingRequest, attr(0x0006, text("a:b")) + attr(0x0024, {0, 0, 0, 1})),
       "No message integrity in incoming STUN binding request"},
      {"binding request without username", message(kBindingRequest, attr(0x0024, {0, 0, 0, 1}) + kIntegrity),
       "STUN packet missing username"},
      {"binding request with an unsplittable username",
       message(kBindingRequest, attr(0x0006, text("abc:")) + attr(0x0024, {0, 0, 0, 1}) + kIntegrity),
       "STUN packet missing username"},
      {"binding request without priority", message(kBindingRequest, attr(0x0006, text("a:b")) + kIntegrity),
       "STUN packet missing priority"},
  };
  for (const auto& c : cases) {
    auto got = StunMessage::parse(c.datagram);
    // Stops the whole test at the first row that parses, because a successful result has no error
    // to read below. The row's name tells which one it was.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), StunError::parse(std::string(c.error))) << c.name;
  }
  // The prefix is added only for display; the stored text stays bare, as the table expects it.
  EXPECT_EQ(StunError::parse("magic cookie mismatch").display(), "STUN parse error: magic cookie mismatch");
}

TEST(StunParse, AttributeValuesAndSkippingRules) {
  // ERROR-CODE 00 00 04 87 (decimal) is 487; unknown attributes are skipped;
  // a later duplicate replaces an earlier value; a wrong FINGERPRINT is kept,
  // not checked; network cost of another length is ignored.
  const Bytes failure = message(
      kBindingFailure, attr(0x0009, text(std::string("\0\0\x04\x57Role Conflict", 17))) + attr(0x8022, text("sw")) +
                           attr(0x000D, {0, 0, 0, 1}) + attr(0x000D, {0, 0, 0, 2}) + attr(0xC057, {0, 1, 0, 10, 0}) +
                           attr(0x000C, {0x7f, 0xff, 0, 0}) + attr(0x8028, {1, 2, 3, 4}));
  auto m = StunMessage::parse(failure);
  // This failure reply has no MESSAGE-INTEGRITY and still parses, whereas a Binding success
  // without one is refused.
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cls, StunClass::Failure);
  // The value was built with an explicit length of 17 (4 code bytes and 13 characters), because
  // its leading zero bytes would otherwise end the literal at once.
  EXPECT_EQ(m->error, (StunErrorCode{487, "Role Conflict"}));
  EXPECT_EQ(m->lifetime, 2u);
  // The highest number in the valid range 0x4000-0x7FFF, so the upper bound is inclusive.
  EXPECT_EQ(m->channel_number, 0x7fff);
  EXPECT_FALSE(m->network_cost);
  EXPECT_EQ(m->fingerprint, 0x01020304u);

  const Bytes indication = message(kBindingIndication, attr(0xC057, {0, 1, 0, 10}) + attr(0x0013, {9, 8, 7}));
  auto cost = StunMessage::parse(indication);
  ASSERT_TRUE(cost) << cost.error();
  // The four bytes are two big-endian 16-bit numbers, 0x0001 and 0x000a.
  EXPECT_EQ(cost->network_cost, (StunNetworkCost{1, 10}));
  // Three bytes are padded to four on the wire, and the padding must not show up in the data.
  EXPECT_TRUE(std::ranges::equal(*cost->data, Bytes{9, 8, 7}));

  // After MESSAGE-INTEGRITY only FINGERPRINT counts: a later PRIORITY, even a
  // malformed one, and a second MESSAGE-INTEGRITY are passed over.
  const Bytes request = message(
      kBindingRequest, attr(0x0006, text("a:b")) + attr(0x0024, {0, 0, 0, 1}) + kIntegrity +
                           attr(0x0024, {0, 0, 0, 9}) + attr(0x0024, {0}) + attr(0x0008, Bytes(20, 0xCD)) +
                           attr(0x8028, {0, 0, 0, 5}));
  auto after = StunMessage::parse(request);
  ASSERT_TRUE(after) << after.error();
  // Before MESSAGE-INTEGRITY a repeat replaces the earlier value, as LIFETIME did above. After it
  // the value 9 is ignored, so bytes outside the HMAC cannot alter a signed field.
  EXPECT_EQ(after->priority, 1u);
  // The first attribute's 0xAB filler, not the 0xCD of the second.
  EXPECT_EQ((*after->message_integrity)[0], 0xAB);
  EXPECT_EQ(after->fingerprint, 5u);

  // Methods outside the known set read as Unknown; class bits are decoded.
  const Bytes unknown_method = message(0x0112, {}), allocate_success = message(0x0103, {});
  // In 0x0112 both class bits are set, and removing them leaves 0x002. An unrecognised method is
  // not a parse error.
  auto unknown = StunMessage::parse(unknown_method);  // method 0x002, Failure
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->method, StunMethod::Unknown);
  EXPECT_EQ(unknown->cls, StunClass::Failure);
  // 0x0103 is the success bit plus method 0x003. It has neither integrity nor a mapped address and
  // is still accepted, so those demands hold for Binding replies only.
  auto allocate = StunMessage::parse(allocate_success);
  EXPECT_EQ(allocate->method, StunMethod::Allocate);
  EXPECT_EQ(allocate->cls, StunClass::Success);
}

TEST(StunParse, OwnedMessagesOutliveTheirDatagram) {
  testing::OpenSslTestHmac hmac;
  Bytes datagram = kRfc5769Request;
  auto parsed = StunMessage::parse(datagram);
  ASSERT_TRUE(parsed);
  StunMessage owned = parsed->to_owned();
  // Zeroing comes before clear, which would leave an empty range to fill. A field still pointing
  // into the old buffer would then read zeros or freed memory instead of the expected text.
  std::fill(datagram.begin(), datagram.end(), 0);
  datagram.clear();
  datagram.shrink_to_fit();
  EXPECT_EQ(owned.username, "evtj:h6vY");
  // The check hashes the message's raw bytes, so the owned copy has to carry them as well as the
  // decoded fields.
  EXPECT_TRUE(owned.check_integrity(key_of(kRfc5769Password), hmac));

  // Declared outside the block so that it outlives both the parse result and the SharedBytes
  // handle handed to it.
  std::optional<StunMessage> kept;
  {
    auto shared = StunMessage::parse_shared(SharedBytes::copy_of(kRfc5769LongTermRequest));
    // The shared entry point applies the same username rule as parse.
    EXPECT_FALSE(shared);
    auto reply = StunMessage::parse_shared(SharedBytes::copy_of(kRfc5769V6Response));
    ASSERT_TRUE(reply);
    kept = *reply;
  }
  // By now the block's locals are destroyed, so the copied message itself must be keeping the
  // datagram alive.
  EXPECT_TRUE(kept->check_integrity(key_of(kRfc5769Password), hmac));
}

TEST(StunUsername, SplitsAtTheFirstColon) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  // The extra parentheses keep the macro from treating the commas inside the braces as argument
  // separators.
  EXPECT_EQ(StunMessage::split_username("abc:def"), (Split{{"abc", "def"}}));
  EXPECT_EQ(StunMessage::split_username("a:b:c"), (Split{{"a", "b:c"}}));
  // An empty first half is accepted but an empty second half is not, as the next case shows; that
  // one is what makes "abc:" a missing username in the failure table.
  EXPECT_EQ(StunMessage::split_username(":b"), (Split{{"", "b"}}));
  EXPECT_EQ(StunMessage::split_username("abc:"), Split{});
  EXPECT_EQ(StunMessage::split_username("abc"), Split{});
}

}  // namespace
}  // namespace telvo::rtc
