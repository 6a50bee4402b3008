// The carrier's STUN/TURN wire format against published vectors (RFC 5769)
// and the header, attribute-walk and ChannelData rules.
#include "carrier/turn/turn_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carrier/turn/turn_auth.h"

namespace telvo::carrier {
namespace {

// A view, not a copy. Passing a temporary, as in bytes_of(password + "x"), works because it lives
// until the call that reads the span has returned.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RFC 5769 §2.2: a Binding success response with an IPv4 XOR-MAPPED-ADDRESS,
// signed with the short-term password "VOgYmcXo6WrTqBz/QlBxDz".
const std::vector<uint8_t> kIpv4Response = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// RFC 5769 §2.3: the same with an IPv6 address.
const std::vector<uint8_t> kIpv6Response = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf,
    0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20, 0x00, 0x20,
    0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa, 0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe,
    0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14, 0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c,
    0x82, 0x92, 0xc2, 0x75, 0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// RFC 5769 §2.4: a request with long-term credentials (user name in
// Japanese, realm "example.org", password "TheMatrIX").
const std::vector<uint8_t> kLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72, 0xc0, 0x29,
    0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88, 0xe3, 0x83, 0xaa, 0xe3,
    0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00, 0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f,
    0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36, 0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46,
    0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73, 0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70,
    0x6c, 0x65, 0x2e, 0x6f, 0x72, 0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6,
    0x4a, 0x3e, 0x02, 0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

TEST(TurnMessage, PublishedResponsesDecodeAndTheirIntegrityChecks) {
  // Short-term credentials use the password's bytes as the HMAC key directly, with no derivation
  // step.
  const std::string password = "VOgYmcXo6WrTqBz/QlBxDz";
  struct Case {
    const std::vector<uint8_t>* bytes;
    const char* address;
  } cases[] = {{&kIpv4Response, "192.0.2.1:32853"}, {&kIpv6Response, "[2001:db8:1234:5678:11:2233:4455:6677]:32853"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto view = StunView::parse(*c.bytes);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->method(), stun_method::kBinding);
    EXPECT_EQ(view->message_class(), StunClass::Success);
    // The port on the wire is 0xA147; XOR with 0x2112, the top half of the magic cookie, gives
    // 0x8055 = 32853.
    EXPECT_EQ(view->xor_address(stun_attr::kXorMappedAddress), SocketAddr::parse(c.address));
    // Both vectors carry an 8-byte FINGERPRINT after the integrity, so the header length cannot be
    // used as it stands. For the IPv4 one it says 60, while the HMAC has to be computed with 60 -
    // 8 = 52.
    EXPECT_TRUE(view->integrity_matches(bytes_of(password)));
    EXPECT_FALSE(view->integrity_matches(bytes_of(password + "x")));
    auto tampered = *c.bytes;
    // SOFTWARE's value fills bytes 24 to 34, so this changes text and no length. The message still
    // parses, and only the integrity check can notice.
    tampered[30] ^= 1;  // inside SOFTWARE, covered by the integrity
    EXPECT_FALSE(StunView::parse(tampered)->integrity_matches(bytes_of(password)));
  }
}

TEST(TurnMessage, LongTermKeyMatchesThePublishedRequest) {
  // Eighteen bytes of UTF-8, the same as the USERNAME value in the vector. They enter the key
  // unchanged, so another encoding of the name would give another key.
  const std::string user = "\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9";
  const auto key = long_term_key(user, bytes_of("example.org"), "TheMatrIX");
  const auto view = StunView::parse(kLongTermRequest);
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->integrity_matches(key));
  // Only the letter case of the password differs, which must be enough to change the key.
  EXPECT_FALSE(view->integrity_matches(long_term_key(user, bytes_of("example.org"), "thematrix")));
}

TEST(TurnMessage, XorAddressesRoundTripForBothFamilies) {
  // For IPv6 the mask is the magic cookie followed by the transaction id. Distinct non-zero bytes
  // make a wrong or shifted mask visible.
  const TransactionId id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  for (const char* text : {"198.51.100.7:3478", "[2001:db8::1]:65535", "0.0.0.0:0", "[::]:1"}) {
    SCOPED_TRACE(text);
    const auto address = *SocketAddr::parse(text);
    TurnMessage m(stun_type(stun_method::kChannelBind, StunClass::Request), id);
    m.add_xor_address(stun_attr::kXorPeerAddress, address);
    const auto bytes = std::move(m).finish();
    const auto view = StunView::parse(bytes);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->xor_address(stun_attr::kXorPeerAddress), address);
    // Read without the XOR, the port alone is already wrong: port 0 would come out as 0x2112 =
    // 8466. This shows that the value really is masked on the wire and not just copied in and out.
    EXPECT_NE(view->plain_address(stun_attr::kXorPeerAddress), address);
  }
}

// The two class bits sit at 0x0010 and 0x0100, with the method bits spread around them. Allocate
// (3) with Error sets both: 0x0003 + 0x0110 = 0x0113. The last row fills all 12 method bits and
// both class bits, giving 0x3FFF, the largest type whose top two bits are zero.
TEST(TurnMessage, TypeInterleavesMethodAndClass) {
  struct Case {
    uint16_t method;
    StunClass cls;
    uint16_t type;
  } cases[] = {{stun_method::kBinding, StunClass::Request, 0x0001},
               {stun_method::kBinding, StunClass::Success, 0x0101},
               {stun_method::kAllocate, StunClass::Error, 0x0113},
               {stun_method::kRefresh, StunClass::Success, 0x0104},
               {stun_method::kData, StunClass::Indication, 0x0017},
               {stun_method::kChannelBind, StunClass::Request, 0x0009},
               {0x0FFF, StunClass::Error, 0x3FFF}};
  for (const auto& c : cases) {
    EXPECT_EQ(stun_type(c.method, c.cls), c.type);
    EXPECT_EQ(stun_method_of(c.type), c.method);
    EXPECT_EQ(stun_class_of(c.type), c.cls);
  }
}

// A Binding success with the given body after the header length field.
std::vector<uint8_t> message_with(uint16_t length, std::vector<uint8_t> body) {
  // `length` is written as given and not checked against `body`, which lets a case declare more or
  // fewer bytes than it holds.
  std::vector<uint8_t> out = {0x01,
                              0x01,
                              static_cast<uint8_t>(length >> 8),
                              static_cast<uint8_t>(length),
                              0x21,
                              0x12,
                              0xA4,
                              0x42,
                              1,
                              2,
                              3,
                              4,
                              5,
                              6,
                              7,
                              8,
                              9,
                              10,
                              11,
                              12};
  for (uint8_t b : body) out.push_back(b);  // (insert trips a false g++ 12 array-bounds warning)
  return out;
}

TEST(TurnMessage, AttributeWalkRules) {
  // The walk is bounded by the declared length, not by the datagram. In the row with ten body
  // bytes, header, value and one padding byte use up the declared 8, so the 2 bytes after them are
  // not walked. A value of 5 in a body of 8 needs 4 + 5 = 9 bytes and is refused.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"no attributes", message_with(0, {}), true},
      {"one attribute with padding", message_with(8, {0, 0x0D, 0, 1, 7, 0, 0, 0}), true},
      {"value ends exactly at the end without padding room", message_with(8, {0, 0x0D, 0, 4, 0, 0, 0, 9}), true},
      {"padding runs past the end", message_with(8, {0, 0x13, 0, 3, 1, 2, 3, 0, 0, 0x13}), true},
      {"value runs past the end", message_with(8, {0, 0x13, 0, 5, 1, 2, 3, 4}), false},
      {"length not a multiple of 4", message_with(6, {0, 0x13, 0, 2, 1, 2}), false},
      {"length past the datagram", message_with(12, {0, 0x13, 0, 4, 1, 2, 3, 4}), false},
      {"too short for a header", std::vector<uint8_t>(19, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StunView::parse(c.bytes).has_value(), c.valid) << c.name;
  }
  auto bad_cookie = message_with(0, {});
  // Byte 7 is the last of the magic cookie, so a single wrong bit there makes the message invalid.
  bad_cookie[7] ^= 1;
  EXPECT_FALSE(StunView::parse(bad_cookie).has_value());
  auto channel_like = message_with(0, {});
  // STUN types have their top two bits zero. 0x40 sets one of them and lands in the ChannelData
  // range, which is how the two kinds of datagram are told apart on one socket.
  channel_like[0] = 0x40;
  EXPECT_FALSE(StunView::parse(channel_like).has_value());
}

TEST(TurnMessage, LookupsTakeTheFirstAttributeAndCheckAddressShapes) {
  // Two LIFETIMEs, then ERROR-CODE shorter than 4 bytes, then a 20-byte
  // XOR-MAPPED-ADDRESS that claims IPv4, after the declared end some junk.
  auto bytes = message_with(40, {0, 0x0D, 0, 4, 0, 0,    0, 1,  0, 0x0D, 0, 4, 0, 0, 0, 2, 0, 0x09, 0, 3,
                                 0, 0,    4, 0, 0, 0x20, 0, 12, 0, 1,    0, 0, 1, 2, 3, 4, 5, 6,    7, 8});
  bytes.push_back(0xEE);
  const auto view = StunView::parse(bytes);
  ASSERT_TRUE(view.has_value());
  // 20 header bytes plus the declared 40; the extra byte pushed on above is cut off.
  EXPECT_EQ(view->bytes().size(), 60u);
  EXPECT_EQ(view->attribute(stun_attr::kLifetime)->value[3], 1);
  // Offsets count from the start of the message to the attribute's header, so the first attribute
  // is at 20.
  EXPECT_EQ(view->attribute(stun_attr::kLifetime)->offset, 20u);
  // 0 means there is no usable code. A 3-byte value cannot hold the class and number, which are
  // its third and fourth bytes.
  EXPECT_EQ(view->error_code(), 0);
  // Family 1 (IPv4) calls for an 8-byte value, and this one has 12, so it is refused rather than
  // read in part.
  EXPECT_FALSE(view->xor_address(stun_attr::kXorMappedAddress).has_value());
  EXPECT_FALSE(view->attribute(stun_attr::kNonce).has_value());

  const auto coded = message_with(8, {0, 0x09, 0, 4, 0, 0, 0x0C, 38});  // class digit uses the low 3 bits only
  // 0x0C & 7 is 4, so the code is 4 * 100 + 38 = 438.
  EXPECT_EQ(StunView::parse(coded)->error_code(), 438);
}

TEST(TurnMessage, RequestIntegrityCountsItselfInTheHeaderLength) {
  const TransactionId id{};
  const LongTermKey key = long_term_key("u", bytes_of("r"), "p");
  TurnMessage m(stun_type(stun_method::kAllocate, StunClass::Request), id);
  const uint8_t transport[4] = {17, 0, 0, 0};
  m.add_attribute(stun_attr::kRequestedTransport, transport);
  m.add_integrity(key);
  const auto bytes = std::move(m).finish();
  // Header 20, REQUESTED-TRANSPORT 4 + 4, MESSAGE-INTEGRITY 4 + 20.
  ASSERT_EQ(bytes.size(), 20u + 8 + 24);
  // 8 + 24 = 32: the length already includes the integrity attribute when the HMAC is taken. A tag
  // computed over the shorter length of 8 would not verify.
  EXPECT_EQ(bytes[3], 32);
  // The tag is over the first 28 bytes with length 32 already in place.
  std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + 28);
  const auto tag = hmac_sha1(key, covered);
  // The tag starts at 32, behind the 28 covered bytes and the attribute's own 4-byte header.
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), bytes.begin() + 32));
  EXPECT_TRUE(StunView::parse(bytes)->integrity_matches(key));
}

TEST(TurnMessage, ChannelDataFraming) {
  std::vector<uint8_t> wire;
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  write_channel_data(0x4000, five, wire);
  EXPECT_EQ(wire, (std::vector<uint8_t>{0x40, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0}));
  // The same vector is used again to show that the call replaces its content instead of appending.
  // An empty payload gives just the 4-byte header.
  write_channel_data(0x4FFF, {}, wire);
  EXPECT_EQ(wire, (std::vector<uint8_t>{0x4F, 0xFF, 0, 0}));

  // A nullopt length means the frame must be refused. Missing padding is accepted, but fewer data
  // bytes than announced are not, and the channel number must lie between 0x4000 and 0x4FFF.
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<size_t> data_length;
  } cases[] = {
      {{0x40, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, 5},   // padding area of 8 bytes
      {{0x40, 0x01, 0x00, 0x05, 1, 2, 3, 4, 5}, 5},            // no padding at all
      {{0x40, 0x01, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8}, {}},  // shorter than announced
      {{0x40, 0x01, 0x00}, {}},                                // no full header
      {{0x3F, 0xFF, 0x00, 0x00}, {}},                          // below the channel range
      {{0x50, 0x00, 0x00, 0x00}, {}},                          // above it
  };
  for (const auto& c : cases) {
    const auto view = read_channel_data(c.bytes);
    ASSERT_EQ(view.has_value(), c.data_length.has_value());
    if (view) {
      EXPECT_EQ(view->data.size(), *c.data_length);
      // The data is a view into the input just behind the header, so the input must outlive it.
      EXPECT_EQ(view->data.data(), c.bytes.data() + 4);
    }
  }
}

TEST(TurnAuth, ConstantTimeComparisonNeedsEqualLengthAndBytes) {
  // `c` is a prefix of `a`, so comparing only the bytes they share would wrongly report a match.
  // `b` differs in its last byte, which a comparison that stopped short would miss.
  const uint8_t a[3] = {1, 2, 3}, b[3] = {1, 2, 4}, c[2] = {1, 2};
  EXPECT_TRUE(equal_in_constant_time(a, a));
  EXPECT_FALSE(equal_in_constant_time(a, b));
  EXPECT_FALSE(equal_in_constant_time(a, c));
}

}  // namespace
}  // namespace telvo::carrier
