/*
 * Decodes single SCTP parameters with build_param, encodes them with marshal(), and compares
 * bytes, lengths and printed text. A parameter is a two-byte type, a two-byte length that counts
 * these four bytes, and a value. Types without a record of their own are kept raw or refused,
 * depending on their top bit. The tests cover exact encodings, value bytes the decoder ignores,
 * the error for each kind of malformed input, and the sharing of the received buffer.
 */
#include <gtest/gtest.h>

#include "tests/engine/sctp/test_chunks.h"

namespace telvo::sctp {
namespace {

using namespace testing;

// Reports a failed decode and returns null. It uses EXPECT because ASSERT needs a function
// returning void.
ParamPtr built(const std::vector<uint8_t>& raw) {
  auto p = build_param(SharedBytes(raw));
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().debug_string());
  return p ? std::move(*p) : nullptr;
}

SctpError build_error(const std::vector<uint8_t>& raw) {
  auto p = build_param(SharedBytes(raw));
  EXPECT_FALSE(p.has_value());
  return p ? SctpError::other("decoded") : p.error();
}

// Known encodings, decoded back to an equal record.
TEST(Param, KnownEncodingsRoundTrip) {
  ParamOutgoingResetRequest reset;
  reset.reconfig_request_sequence_number = 1;
  reset.reconfig_response_sequence_number = 2;
  reset.sender_last_tsn = 3;
  reset.stream_identifiers = {1, 2};
  ParamRequestedHmacAlgorithm hmac;
  hmac.available_algorithms = {HmacAlgorithm::HmacSha128, HmacAlgorithm::HmacSha256};
  ParamSupportedAddressTypes addresses;
  addresses.address_types = {ParamType::Ipv4Addr, ParamType::Ipv6Addr, ParamType::AdaptLayerInd};
  const struct {
    ParamBox param;
    std::vector<uint8_t> bytes;
    // Bytes of value alone, without the four header bytes. The reset request has three four-byte
    // numbers and two two-byte streams, 12 + 4 = 16, and so a wire length of 0x14 = 20.
    size_t value_length;
  } cases[] = {
      {ParamSupportedExtensions({ChunkType::Reconfig, ChunkType::ForwardTsn}), hex("80 08 00 06 82 C0"), 2},
      {ParamForwardTsnSupported(), hex("C0 00 00 04"), 0},
      {ParamReconfigResponse(5, ReconfigResult::SuccessPerformed), hex("00 10 00 0C 00 00 00 05 00 00 00 01"), 8},
      {reset, hex("00 0D 00 14 00 00 00 01 00 00 00 02 00 00 00 03 00 01 00 02"), 16},
      {hmac, hex("80 04 00 08 00 01 00 03"), 4},
      {addresses, hex("00 0C 00 0A 00 05 00 06 C0 06"), 6},
      {ParamUnknown(0x8123, shared_hex("AA")), hex("81 23 00 05 AA"), 1},
      {ParamStateCookie(shared_hex("01 02")), hex("00 07 00 06 01 02"), 2},
      {ParamRandom(shared_hex("09")), hex("80 02 00 05 09"), 1},
      {ParamChunkList({ChunkType::Abort}), hex("80 03 00 05 06"), 1},
      {ParamHeartbeatInfo(shared_hex("")), hex("00 01 00 04"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param->debug_string());
    // A parameter is encoded without padding: a one-byte value gives five bytes, not eight.
    EXPECT_EQ(c.param->marshal(), c.bytes);
    EXPECT_EQ(c.param->value_length(), c.value_length);
    EXPECT_EQ(c.param->header().value_length, c.value_length);
    auto back = built(c.bytes);
    ASSERT_NE(back, nullptr);
    // Records are compared by their debug text, since build_param hands them back behind a general
    // pointer.
    EXPECT_EQ(back->debug_string(), c.param->debug_string());
    EXPECT_EQ(back->boxed_clone()->debug_string(), c.param->debug_string());
  }
}

TEST(Param, LenientValues) {
  // Ignored value bytes: Forward-TSN-Supported with a value, a response's
  // optional next-TSN fields, an odd trailing HMAC byte, result numbers 7 up.
  EXPECT_NE(built(hex("C0 00 00 08 00 00 00 00"))->as_any<ParamForwardTsnSupported>(), nullptr);
  // The value holds sequence number 5, result 9 and two further fields. Result 9 becomes Unknown,
  // which is written back as 7, and the further fields are dropped, so the length falls from 20 to
  // 12: encoding again does not restore the received bytes.
  const auto response = built(hex("00 10 00 14 00 00 00 05 00 00 00 09 00 00 00 01 00 00 00 02"));
  ASSERT_NE(response->as_any<ParamReconfigResponse>(), nullptr);
  EXPECT_EQ(response->as_any<ParamReconfigResponse>()->result, ReconfigResult::Unknown);
  EXPECT_EQ(response->marshal(), hex("00 10 00 0C 00 00 00 05 00 00 00 07"));
  // Length 7 leaves three value bytes: identifier 3 and one odd byte that is passed over.
  const auto hmac = built(hex("80 04 00 07 00 03 07"));
  EXPECT_EQ(hmac->as_any<ParamRequestedHmacAlgorithm>()->available_algorithms,
            std::vector<HmacAlgorithm>{HmacAlgorithm::HmacSha256});
  // Twelve value bytes are the shortest valid reset request, with an empty stream list.
  EXPECT_TRUE(built(hex("00 0D 00 10 00 00 00 01 00 00 00 02 00 00 00 03"))
                  ->as_any<ParamOutgoingResetRequest>()
                  ->stream_identifiers.empty());
  // Bytes after the parameter's own length are left alone.
  auto long_view = hex("00 01 00 08 01 02 03 04");
  // Adds 32 bytes behind the 8-byte parameter; none of them may reach the value.
  long_view.resize(40, 0xEE);
  EXPECT_EQ(built(long_view)->as_any<ParamHeartbeatInfo>()->heartbeat_information, shared_hex("01 02 03 04"));
}

TEST(Param, DecodeErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    SctpError error;
  };
  // A length below 4 cannot cover its own header, and 0x14 = 20 exceeds the 12 bytes given. The
  // type 3 row shows the order of the checks: its length 200 runs far past the view, yet the type
  // is what gets reported. A reset request needs at least 12 value bytes and then whole two-byte
  // streams, so 11 is too short and 13 leaves half a stream.
  const Case cases[] = {
      {"3-byte view", hex("00 01 00"), SctpError::ErrParamHeaderTooShort},
      {"length 3", hex("00 01 00 03"), SctpError::ErrParamHeaderTooShort},
      {"length past the view", hex("00 01 00 14 00 00 00 00 00 00 00 00"), SctpError::ErrParamHeaderTooShort},
      {"IPv4 address", hex("00 05 00 08 7F 00 00 01"), SctpError::param_type_unhandled(5)},
      {"type 3, header not read", hex("00 03 00 C8"), SctpError::param_type_unhandled(3)},
      {"type 0x7FFF", hex("7F FF 00 04"), SctpError::param_type_unhandled(0x7FFF)},
      {"reset request value 11", hex("00 0D 00 0F 00 00 00 01 00 00 00 02 00 00 00"),
       SctpError::ErrSsnResetRequestParamTooShort},
      {"reset request value 13", hex("00 0D 00 11 00 00 00 01 00 00 00 02 00 00 00 03 00"),
       SctpError::ErrSsnResetRequestParamInvalidLength},
      {"response value 7", hex("00 10 00 0B 00 00 00 01 00 00 00"), SctpError::ErrReconfigRespParamTooShort},
      {"HMAC identifier 2", hex("80 04 00 08 00 01 00 02"), SctpError::ErrInvalidAlgorithmType},
      {"address types value 3", hex("00 0C 00 07 00 05 00"), SctpError::ErrSupportedAddressTypesParamInvalidLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_error(c.bytes), c.error);
  }
  EXPECT_EQ(SctpError::param_type_unhandled(5).to_string(), "unhandled ParamType: 5");
}

// With 0x8000 set, a type without a record is kept as ParamUnknown and can be encoded again
// unchanged. With it clear, the parameter is refused.
TEST(Param, TypesWithoutRecordsFollowTheirTopBit) {
  for (uint16_t typ : {0x8005, 0xC006, 0xFFFF, 0x8000}) {
    SCOPED_TRACE(typ);
    std::vector<uint8_t> raw = {static_cast<uint8_t>(typ >> 8), static_cast<uint8_t>(typ), 0x00, 0x06, 0x12, 0x34};
    const auto p = built(raw);
    const auto* unknown = p->as_any<ParamUnknown>();
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->typ, typ);
    EXPECT_EQ(unknown->value, shared_hex("12 34"));
    EXPECT_EQ(p->marshal(), raw);
    // The value prints as a byte string: 0x12 as \x12, then 0x34 as the character 4, which gives
    // \x124.
    EXPECT_EQ(p->to_string(), "ParamUnknown( Unknown ParamType b\"\\x124\" )");
  }
  for (uint16_t typ : {6, 8, 9, 11, 14, 15, 17, 18})
    EXPECT_EQ(build_error({0, static_cast<uint8_t>(typ), 0, 4}), SctpError::param_type_unhandled(typ));
}

// The cookie must point four bytes into the received buffer, just past the header, and a clone
// must point there as well. Equal contents would not be enough.
TEST(Param, ValuesShareTheReceivedBuffer) {
  const SharedBytes raw(hex("00 07 00 08 01 02 03 04"));
  const auto p = build_param(raw);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ((*p)->as_any<ParamStateCookie>()->cookie.data(), raw.data() + 4);
  EXPECT_EQ((*p)->boxed_clone()->as_any<ParamStateCookie>()->cookie.data(), raw.data() + 4);
}

TEST(ParamType, NumbersNamesAndTexts) {
  EXPECT_EQ(ParamType::from_number(0xC006), ParamType(ParamType::AdaptLayerInd));
  EXPECT_EQ(ParamType::from_number(0x8008).to_string(), "Supported Extensions");
  EXPECT_EQ(ParamType::from_number(5).to_string(), "IPv4 IP");
  EXPECT_EQ(ParamType::from_number(12).to_string(), "Supported IP Types");
  EXPECT_EQ(ParamType::from_number(0xC001).to_string(), "Add IP IP");
  // An unknown kind keeps its number, so it can be written back and shown in the debug text.
  const auto unknown = ParamType::from_number(99);
  EXPECT_EQ(unknown.kind(), ParamType::Unknown);
  EXPECT_EQ(unknown.to_number(), 99);
  EXPECT_EQ(unknown.to_string(), "Unknown ParamType");
  EXPECT_EQ(unknown.debug_string(), "Unknown { param_type: 99 }");
  EXPECT_EQ(ParamType(ParamType::DelIpaddr).debug_string(), "DelIpaddr");
  // Goes through all 65536 numbers. The counter is 32 bits wide because a 16-bit one would wrap to
  // 0 and never end the loop.
  for (uint32_t n = 0; n <= 0xFFFF; ++n)
    ASSERT_EQ(ParamType::from_number(static_cast<uint16_t>(n)).to_number(), n);
}

TEST(Param, TextForms) {
  // Printable bytes appear as they are, common control characters as short escapes, and others as
  // two hex digits: 61 gives a, 0A gives \n, FF gives \xff.
  EXPECT_EQ(ParamStateCookie(shared_hex("61 0A FF")).to_string(), "State Cookie: b\"a\\n\\xff\"");
  EXPECT_EQ(ParamHeartbeatInfo(shared_hex("00 09 0D 22 5C")).to_string(), "Heartbeat Info b\"\\0\\t\\r\\\"\\\\\"");
  EXPECT_EQ(ParamSupportedExtensions({ChunkType::Reconfig, ChunkType::ForwardTsn}).to_string(),
            "Supported Extensions RECONFIG FORWARD-TSN");
  // With no types the text still ends in a space, unlike the address types below.
  EXPECT_EQ(ParamSupportedExtensions().to_string(), "Supported Extensions ");
  EXPECT_EQ(ParamSupportedAddressTypes().to_string(), "Supported IP Types");
  ParamOutgoingResetRequest reset;
  reset.reconfig_request_sequence_number = 1;
  reset.stream_identifiers = {4, 5};
  // The two zeros are the response number and the last TSN, which were left unset.
  EXPECT_EQ(reset.to_string(), "Outgoing SSN Reset Request Parameter 1 0 0 [4, 5]");
  EXPECT_EQ(ParamReconfigResponse(5, ReconfigResult::Denied).to_string(),
            "Re-configuration Response Parameter 5 2: Denied");
  EXPECT_EQ(ParamForwardTsnSupported().debug_string(), "ParamForwardTsnSupported");
  // The debug text shows the chunk type's number, 130 = 0x82, where to_string() shows RECONFIG.
  EXPECT_EQ(ParamChunkList({ChunkType::Reconfig}).debug_string(), "ParamChunkList { chunk_types: [ChunkType(130)] }");
}

}  // namespace
}  // namespace telvo::sctp
