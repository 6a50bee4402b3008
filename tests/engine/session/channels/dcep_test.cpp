// DATA_CHANNEL_OPEN and DATA_CHANNEL_ACK (RFC 8832 section 5) as received
// from a peer and as we write them.
#include "engine/session/channels/dcep.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvo::rtc {
namespace {

// An OPEN of a reliable ordered channel "chat" with protocol "x",
// priority 256, as laid out in RFC 8832 section 5.1.
const std::vector<uint8_t> kChatOpen = {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                        0x04, 0x00, 0x01, 'c',  'h',  'a',  't',  'x'};

// The three multi-byte fields are read high byte first: bytes 2 and 3 are 0x01 0x00, which gives
// 256. The label length stands in bytes 8 and 9 and the protocol length in bytes 10 and 11, and
// the strings follow from byte 12, label first, with no separator or terminator.
TEST(DcepOpen, ReadsEveryField) {
  auto open = DcepOpen::parse(kChatOpen);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->label, "chat");
  EXPECT_EQ(open->protocol, "x");
  EXPECT_EQ(open->priority, 256);
  EXPECT_FALSE(open->unordered);
  EXPECT_EQ(open->kind, DcepOpen::Kind::Reliable);
}

TEST(DcepOpen, RefusesMalformedMessages) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    DcepError error;
  };
  // The lengths ask for 12 + 4 + 1 = 17 bytes and 16 are left, so the header is whole and the
  // protocol alone runs out.
  const std::vector<uint8_t> cut(kChatOpen.begin(), kChatOpen.end() - 1);
  std::vector<uint8_t> ack_type = kChatOpen;
  ack_type[0] = 4;
  std::vector<uint8_t> bad_label = kChatOpen;
  bad_label[12] = 0xC0;  // an overlong lead byte
  std::vector<uint8_t> bad_protocol = kChatOpen;
  // Byte 16 is the one protocol byte, so the label before it stays valid and the error has to come
  // from the protocol.
  bad_protocol[16] = 0xFF;
  // Eleven bytes are one short of the fixed header. The 0xFFFF label length comes with a bare
  // 12-byte header, so a length must be checked against what is left before any string byte is
  // read. The ACK is padded to 12 bytes, which leaves its type as the reason to refuse it.
  const std::vector<Case> cases = {
      {"eleven bytes", std::vector<uint8_t>(kChatOpen.begin(), kChatOpen.begin() + 11), DcepError::DcepOpenTooSmall},
      {"lengths past the end", cut, DcepError::DcepOpenTooSmall},
      {"label length alone past the end", {3, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}, DcepError::DcepOpenTooSmall},
      {"message type 4", ack_type, DcepError::DcepIncorrectMessageType},
      {"an ACK", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DcepError::DcepIncorrectMessageType},
      {"label not UTF-8", bad_label, DcepError::DcepBadUtf8},
      {"protocol not UTF-8", bad_protocol, DcepError::DcepBadUtf8},
  };
  for (const Case& c : cases) {
    auto open = DcepOpen::parse(c.bytes);
    ASSERT_FALSE(open.has_value()) << c.name;
    EXPECT_EQ(open.error(), c.error) << c.name;
  }
  EXPECT_EQ(to_string(DcepError::DcepBadUtf8), "DCEP bad UTF-8 string");
  EXPECT_EQ(to_string(DcepError::DcepOpenTooSmall), "DCEP open message too small");
  EXPECT_EQ(to_string(DcepError::DcepIncorrectMessageType), "DCEP incorrect message type");
}

// The top bit of the channel type means unordered and the remaining bits pick the reliability:
// 0x81 is unordered with a retransmit limit, 0x02 is ordered with a lifetime.
TEST(DcepOpen, ChannelTypeGivesOrderingAndReliability) {
  struct Case {
    uint8_t channel_type;
    uint32_t parameter;
    bool ordered;
    Reliability reliability;
  };
  const std::vector<Case> cases = {
      {0x81, 3, false, {Reliability::Kind::MaxRetransmits, 3}},
      {0x05, 7, true, {Reliability::Kind::Reliable, 0}},  // unknown kinds are reliable
      {0x02, 250, true, {Reliability::Kind::MaxPacketLifetime, 250}},
      {0x82, 0x12345, false, {Reliability::Kind::MaxPacketLifetime, 0x2345}},  // low 16 bits
      {0x80, 0, false, {Reliability::Kind::Reliable, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = {3, c.channel_type, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 'a'};
    // The parameter goes into bytes 4 to 7, high byte first: 250 becomes 00 00 00 FA, and 0x12345
    // becomes 00 01 23 45, of which the config keeps 0x2345.
    for (int i = 0; i < 4; ++i) bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(c.parameter >> (24 - 8 * i));
    auto open = DcepOpen::parse(bytes);
    ASSERT_TRUE(open.has_value());
    const ChannelConfig config = open->to_config();
    EXPECT_EQ(config.ordered, c.ordered) << int(c.channel_type);
    EXPECT_EQ(config.reliability, c.reliability) << int(c.channel_type);
    EXPECT_EQ(config.label, "a");
    EXPECT_FALSE(config.negotiated.has_value());
  }
}

// A retransmit limit of 0 has to survive as a limit and not turn into a reliable channel. The
// two-byte protocol string shows that lengths count bytes, not characters.
TEST(DcepOpen, WritesWhatItReads) {
  const std::vector<ChannelConfig> configs = {
      {"mv", "", std::nullopt, {Reliability::Kind::MaxRetransmits, 0}, false},
      {"file", "proto/1", std::nullopt, {Reliability::Kind::Reliable, 0}, true},
      {"t", "\xC3\xA9", std::nullopt, {Reliability::Kind::MaxPacketLifetime, 1500}, true},
  };
  for (const ChannelConfig& config : configs) {
    const std::vector<uint8_t> bytes = DcepOpen::from_config(config).write();
    auto open = DcepOpen::parse(bytes);
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(open->to_config(), config);
  }
  // The round trip alone would miss a mistake that reading and writing share, so the writer is
  // also held to fixed bytes. The fields not set here rely on their defaults, which must mean
  // reliable and ordered.
  DcepOpen chat;
  chat.label = "chat";
  chat.protocol = "x";
  chat.priority = 256;
  EXPECT_EQ(chat.write(), kChatOpen);
}

// Bytes after the first are ignored, and an empty message is answered with false.
TEST(DcepAck, FirstByteDecides) {
  EXPECT_TRUE(is_dcep_ack(std::vector<uint8_t>{2}));
  EXPECT_TRUE(is_dcep_ack(std::vector<uint8_t>{2, 9, 9}));
  EXPECT_FALSE(is_dcep_ack(std::vector<uint8_t>{3}));
  EXPECT_FALSE(is_dcep_ack(std::vector<uint8_t>{}));
}

}  // namespace
}  // namespace telvo::rtc
