/*
 * Checks StunMessage::to_bytes, which writes a message into a buffer supplied by the caller, signs
 * it with a key through the HMAC provider and returns the number of bytes used. One test compares
 * the output with bytes computed elsewhere; another sets every attribute, checks their order and
 * parses the result back. The others probe text and size limits, an exactly fitting buffer and an
 * unknown method. They start from binding_request, whose written size of 92 bytes some of them
 * rely on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/session/ice/stun_message.h"
#include "tests/engine/session/ice/test_hmac.h"

namespace telvo::rtc {
namespace {

using Bytes = std::vector<uint8_t>;

// A view without a copy, so the text has to stay alive while the span is in use.
std::span<const uint8_t> key_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Written size: header 20, username 4 + 12 (9 padded), role 12, priority 8, use-candidate 4,
// integrity 24 and fingerprint 8, together 92. Changing a field here changes the expected bytes
// and the exact buffer size tested below.
StunMessage binding_request() {
  StunMessage m;
  m.cls = StunClass::Request;
  m.method = StunMethod::Binding;
  m.transaction_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  m.username = "abcd:efgh";
  m.ice_controlling = 0x0102030405060708;
  m.priority = 0x6e0001ff;
  m.use_candidate = true;
  return m;
}

// The attribute types of a written message, in order.
std::vector<uint16_t> attribute_types(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> types;
  // Attributes start after the 20-byte header, and the loop ends when fewer than the 4 bytes of
  // type and length remain.
  for (size_t at = 20; at + 4 <= bytes.size();) {
    types.push_back(static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]));
    size_t length = static_cast<size_t>((bytes[at + 2] << 8) | bytes[at + 3]);
    // The length field excludes padding, so it is rounded up to a multiple of 4: a 9-byte username
    // advances by 4 + 12 = 16.
    at += 4 + ((length + 3) & ~size_t{3});
  }
  return types;
}

TEST(StunWrite, BindingRequestMatchesIndependentlyComputedBytes) {
  // Computed outside this code base (Python hmac and binascii.crc32): the
  // four attributes in order, then MESSAGE-INTEGRITY under "password" and
  // FINGERPRINT, with the final length field counting the FINGERPRINT.
  const Bytes expected = {
      0x00, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
      0x0b, 0x0c, 0x00, 0x06, 0x00, 0x09, 0x61, 0x62, 0x63, 0x64, 0x3a, 0x65, 0x66, 0x67, 0x68, 0x00, 0x00, 0x00,
      0x80, 0x2a, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00,
      0x01, 0xff, 0x00, 0x25, 0x00, 0x00, 0x00, 0x08, 0x00, 0x14, 0xb0, 0x38, 0xff, 0x0d, 0x74, 0xb6, 0x51, 0x17,
      0xd2, 0x4d, 0x34, 0xa8, 0x9a, 0xa9, 0xa3, 0xd9, 0x2f, 0xc1, 0xcb, 0xe7, 0x80, 0x28, 0x00, 0x04, 0xa9, 0x55,
      0xc3, 0xf6};
  testing::OpenSslTestHmac hmac;
  // The filler is not zero, so padding bytes that the writer failed to set would show up as 0xEE
  // in the comparison.
  Bytes out(200, 0xEE);
  auto written = binding_request().to_bytes(key_of("password"), out, hmac);
  ASSERT_TRUE(written) << written.error();
  out.resize(*written);
  EXPECT_EQ(out, expected);

  // The integrity check of the parsed message uses the length the sender
  // hashed, not the final one that also counts FINGERPRINT.
  auto parsed = StunMessage::parse(out);
  ASSERT_TRUE(parsed) << parsed.error();
  // Here the hashed length is 64, ending with MESSAGE-INTEGRITY, while the final header says 72
  // because FINGERPRINT adds 8.
  EXPECT_TRUE(parsed->check_integrity(key_of("password"), hmac));
  EXPECT_FALSE(parsed->check_integrity(key_of("passwore"), hmac));
}

TEST(StunWrite, EveryAttributeInItsFixedOrderAndBack) {
  testing::OpenSslTestHmac hmac;
  const Bytes payload = {1, 2, 3, 4, 5};
  StunMessage m = binding_request();
  // As a Failure the message can carry an error code and is not subject to the rules for Binding
  // requests when parsed back. Both role attributes are set only to cover each one; the writer
  // does not object.
  m.cls = StunClass::Failure;
  m.ice_controlled = 77;
  m.xor_mapped_address = SocketAddr::parse("[2001:db8::1]:3478");
  m.data = payload;
  m.xor_relayed_address = SocketAddr::parse("203.0.113.9:50000");
  m.xor_peer_address = SocketAddr::parse("[fe80::2]:9");
  m.channel_number = 0x4001;
  m.lifetime = 600;
  m.realm = "example.org";
  m.nonce = "n0nce";
  m.error = StunErrorCode{487, "Role Conflict"};

  Bytes out(1500);
  auto written = m.to_bytes(key_of("k"), out, hmac);
  ASSERT_TRUE(written) << written.error();
  out.resize(*written);
  // The order is the writer's own and does not follow the assignments above. MESSAGE-INTEGRITY
  // must come after everything it signs, and FINGERPRINT last.
  EXPECT_EQ(attribute_types(out), (std::vector<uint16_t>{0x0006, 0x8029, 0x802A, 0x0024, 0x0020, 0x0025, 0x0013,
                                                         0x0016, 0x0012, 0x000C, 0x000D, 0x0014, 0x0015, 0x0009,
                                                         0x0008, 0x8028}));
  EXPECT_EQ(static_cast<size_t>((out[2] << 8) | out[3]), out.size() - 20);

  auto back = StunMessage::parse(out);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->cls, StunClass::Failure);
  EXPECT_EQ(back->username, m.username);
  EXPECT_EQ(back->ice_controlled, 77u);
  EXPECT_EQ(back->ice_controlling, m.ice_controlling);
  EXPECT_EQ(back->priority, m.priority);
  EXPECT_TRUE(back->use_candidate);
  EXPECT_EQ(back->xor_mapped_address, m.xor_mapped_address);
  EXPECT_EQ(back->xor_relayed_address, m.xor_relayed_address);
  EXPECT_EQ(back->xor_peer_address, m.xor_peer_address);
  // The five bytes travel padded to eight and must come back as five.
  EXPECT_TRUE(std::ranges::equal(*back->data, payload));
  EXPECT_EQ(back->channel_number, 0x4001);
  EXPECT_EQ(back->lifetime, 600u);
  EXPECT_EQ(back->realm, "example.org");
  EXPECT_EQ(back->nonce, "n0nce");
  EXPECT_EQ(back->error, m.error);
  EXPECT_TRUE(back->check_integrity(key_of("k"), hmac));
}

TEST(StunWrite, LimitsAndBufferSize) {
  testing::OpenSslTestHmac hmac;
  // Larger than any message a 16-bit length can describe, so the refusals below come from the
  // limits and not from lack of room.
  Bytes out(70000);
  // Every call overwrites the same buffer, so a message parsed from it has to be read before the
  // next write.
  auto write = [&](const StunMessage& m) { return m.to_bytes(key_of("k"), out, hmac); };

  // Texts up to the protocol's own limits are written: a peer with a long
  // ufrag must still be answered.
  const std::string username_512 = std::string(255, 'u') + ":" + std::string(256, 'v'), long_text_762(762, 'r');
  StunMessage m = binding_request();
  m.username = username_512;
  m.realm = long_text_762;
  m.nonce = long_text_762;
  m.error = StunErrorCode{400, long_text_762};
  ASSERT_TRUE(write(m));
  auto back = StunMessage::parse(std::span(out).first(*write(m)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->username->size(), 512u);

  struct Case {
    std::string_view name;
    void (*change)(StunMessage&, const std::string&);
    std::string_view error;
  };
  // One past what the writer allows. The parser names 513 and 763 as its maximum, so the writer is
  // stricter by one byte.
  const std::string username_513(513, 'u'), long_text_763(763, 'r');
  const Case cases[] = {
      {"username", [](StunMessage& x, const std::string& s) { x.username = s; }, "0x0006 too long str len: 513"},
      {"realm", [](StunMessage& x, const std::string& s) { x.realm = std::string_view(s).substr(0, 763); },
       "0x0014 too long str len: 763"},
      {"nonce", [](StunMessage& x, const std::string& s) { x.nonce = std::string_view(s).substr(0, 763); },
       "0x0015 too long str len: 763"},
      {"reason", [](StunMessage& x, const std::string& s) { x.error = StunErrorCode{400, std::string_view(s).substr(0, 763)}; },
       "0x0009 too long str len: 763"},
  };
  const std::string long_text(1000, 'x');
  for (const auto& c : cases) {
    StunMessage bad = binding_request();
    // The changed fields may only view this string, so both candidates are declared outside the
    // loop and outlive the write.
    c.change(bad, c.name == "username" ? username_513 : long_text);
    auto got = write(bad);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), StunError::io(std::string(c.error))) << c.name;
  }

  const Bytes big(65536, 0), nearly_big(65500, 0);
  StunMessage data = binding_request();
  data.data = big;
  EXPECT_EQ(write(data).error(), StunError::io("Data attribute too long, max 65535 bytes"));
  // Fits its own attribute length but not the message's 16-bit length field.
  data.data = nearly_big;
  // 65500 bytes plus 4 of attribute header, 40 of other attributes, 24 of integrity and 8 of
  // fingerprint make 65576, above 65535.
  EXPECT_EQ(write(data).error(), StunError::io("Data attribute too long, max 65535 bytes"));

  StunMessage plain = binding_request();
  Bytes exact(92);
  EXPECT_EQ(plain.to_bytes(key_of("k"), exact, hmac), 92u);
  // One byte short, so only the end of the trailing FINGERPRINT fails to fit, and that is still an
  // error rather than a truncated message.
  Bytes small(91);
  EXPECT_EQ(plain.to_bytes(key_of("k"), small, hmac).error(), StunError::io("failed to write whole buffer"));
  EXPECT_EQ(StunError::io("failed to write whole buffer").display(), "STUN io: failed to write whole buffer");
}

TEST(StunWriteDeath, UnknownMethodIsAProgrammingError) {
  testing::OpenSslTestHmac hmac;
  StunMessage m = binding_request();
  m.method = StunMethod::Unknown;
  Bytes out(200);
  // The bad method ends the process with this text instead of returning an error, so the call runs
  // in a child process.
  EXPECT_DEATH((void)m.to_bytes(key_of("k"), out, hmac), "Unknown method");
}

}  // namespace
}  // namespace telvo::rtc
