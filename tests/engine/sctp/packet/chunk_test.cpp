/*
 * Compares SCTP chunk records with hand-written wire bytes in both directions and pins down which
 * error each malformed input gives. Two helpers wrap the bytes in SharedBytes and call the
 * record's unmarshal: one expects failure and hands back the error, the other expects success and
 * hands back the record. Many cases alter one length, type or flag byte in otherwise good input,
 * so that a single rule decides the result. A chunk's own marshal leaves off tail padding, which
 * is added when a Packet marshals it. check() is a separate step that judges values the decoder
 * has let through.
 */
#include <gtest/gtest.h>

#include "tests/engine/sctp/test_chunks.h"

namespace telvo::sctp {
namespace {

using namespace testing;

// A decode that succeeds has no error to read, so the helper records a failure and returns an
// Other error instead. No test here expects that error, so the caller's comparison fails too and
// the test goes on.
template <class Record>
SctpError decode_error(const std::vector<uint8_t>& raw) {
  auto r = Record::unmarshal(SharedBytes(raw));
  EXPECT_FALSE(r.has_value());
  return r ? SctpError::other("decoded") : r.error();
}

// Falls back to a default-built Record when decoding fails, because a fatal ASSERT cannot be used
// in a function that returns a value. The caller then runs on with default fields, so check a
// list's size before indexing it.
template <class Record>
Record decoded(const std::vector<uint8_t>& raw) {
  auto r = Record::unmarshal(SharedBytes(raw));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug_string());
  return r ? std::move(*r) : Record{};
}

TEST(ChunkPayloadData, KnownBytesAndFlags) {
  const auto data = sample_data(hex("61 62 63"));
  // Length 00 13 is 19: a 16-byte header plus 3 bytes of user data. The output stops there,
  // although 19 is not a multiple of 4.
  EXPECT_EQ(data.marshal(), hex("00 03 00 13 00 00 00 01 00 02 00 07 00 00 00 35 61 62 63"));
  EXPECT_EQ(data.to_string(), "DATA\n1");

  // Length 16 is the header alone, which decodes to empty user data; length 15 below is the first
  // one refused.
  const auto empty = decoded<ChunkPayloadData>(hex("00 03 00 10 00 00 00 09 00 01 00 02 00 00 00 33"));
  EXPECT_TRUE(empty.user_data.empty());
  EXPECT_EQ(empty.payload_type, PayloadProtocolIdentifier::String);
  EXPECT_EQ(decode_error<ChunkPayloadData>(hex("00 03 00 0F 00 00 00 09 00 01 00 02 00 00 00")),
            SctpError(SctpError::ErrChunkPayloadSmall));
  EXPECT_EQ(decode_error<ChunkPayloadData>(hex("01 00 00 10 00 00 00 09 00 01 00 02 00 00 00 33")),
            SctpError(SctpError::ErrChunkTypeNotPayloadData));

  struct Flags {
    uint8_t byte;
    bool unordered, beginning, ending, immediate;
  };
  // 0x0F sets all four flags, 0x03 only the two fragment flags and 0x04 only unordered. 0xF0 shows
  // that the upper four bits are ignored on decoding and do not come back from flags().
  for (const Flags f : {Flags{0x0F, true, true, true, true}, Flags{0x03, false, true, true, false},
                        Flags{0x04, true, false, false, false}, Flags{0xF0, false, false, false, false}}) {
    auto raw = hex("00 00 00 10 00 00 00 01 00 00 00 00 00 00 00 35");
    raw[1] = f.byte;
    const auto d = decoded<ChunkPayloadData>(raw);
    EXPECT_EQ(d.unordered, f.unordered);
    EXPECT_EQ(d.beginning_fragment, f.beginning);
    EXPECT_EQ(d.ending_fragment, f.ending);
    EXPECT_EQ(d.immediate_sack, f.immediate);
    EXPECT_EQ(d.flags(), f.byte & 0x0F);
  }
}

TEST(ChunkPayloadData, UnknownProtocolIdentifiersAndBookkeeping) {
  // The identifier is written big-endian into the last four header bytes. 1000 becomes 00 00 03
  // E8, so it also covers a value that does not fit in one byte.
  for (uint32_t ppid : {52u, 54u, 55u, 1000u}) {
    auto raw = hex("00 03 00 10 00 00 00 01 00 00 00 00 00 00 00 00");
    raw[12] = static_cast<uint8_t>(ppid >> 24);
    raw[13] = static_cast<uint8_t>(ppid >> 16);
    raw[14] = static_cast<uint8_t>(ppid >> 8);
    raw[15] = static_cast<uint8_t>(ppid);
    const auto d = decoded<ChunkPayloadData>(raw);
    EXPECT_EQ(d.payload_type, PayloadProtocolIdentifier::Unknown);
    // The received number is not kept: Unknown is encoded with 58 in the last byte, whether 52 or
    // 1000 came in.
    EXPECT_EQ(d.marshal()->at(15), 58);
  }
  auto sent = sample_data(hex("01"));
  // These fields are local sending state with no place in the wire form. Every one is set away
  // from its default, so that any leak into the bytes would show in the comparison with a fresh
  // record.
  sent.acked = sent.abandoned = sent.retransmit = true;
  sent.miss_indicator = 3;
  sent.message_id = 9;
  sent.nsent = 2;
  sent.since = sent.deadline = Instant::from_nanos(5);
  sent.reliability = {{ReliabilityType::Timed, 100}};
  const auto back = decoded<ChunkPayloadData>(*sent.marshal());
  EXPECT_EQ(back.debug_string(), sample_data(hex("01")).debug_string());
}

TEST(ChunkInit, SnapTokenBytesAndRoundTrip) {
  ChunkInit init;
  init.initiate_tag = 1;
  init.advertised_receiver_window_credit = 65536;
  init.num_outbound_streams = 65535;
  init.num_inbound_streams = 65535;
  init.initial_tsn = 5;
  init.params.emplace_back(ParamSupportedExtensions({ChunkType::Reconfig, ChunkType::ForwardTsn}));
  // Length 00 1A is 26: 4 header bytes, 16 fixed bytes and a 6-byte parameter that lists two chunk
  // types. A token made by marshal therefore ends unpadded.
  const auto token = hex("01 00 00 1A 00 00 00 01 00 01 00 00 FF FF FF FF 00 00 00 05 80 08 00 06 82 C0");
  EXPECT_EQ(init.marshal(), token);
  EXPECT_EQ(decoded<ChunkInit>(token).debug_string(), init.debug_string());
  EXPECT_TRUE(init.check().has_value());

  Packet packet{5000, 5000, 0, {}};
  packet.chunks.push_back(std::make_unique<ChunkInit>(init));
  const auto bytes = *packet.marshal();
  // The first 12 bytes are the packet's common header. After it the 26-byte chunk is filled up to
  // 28 with two zero bytes that its length does not count.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), concat(token, hex("00 00")));

  // Each tail puts a non-zero byte after the declared 26 bytes. In the last one that byte lies
  // even beyond the two padding bytes, and it is still refused.
  for (const char* tail : {"01", "00 01", "00 00 07"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(decode_error<ChunkInit>(concat(token, hex(tail))), SctpError(SctpError::ErrChunkHeaderPaddingNonZero));
  }
  EXPECT_TRUE(ChunkInit::unmarshal(SharedBytes(concat(token, hex("00 00")))).has_value());
  EXPECT_EQ(decode_error<ChunkInit>(hex("03 00 00 14 00 00 00 01 00 01 00 00 FF FF FF FF 00 00 00 05")),
            SctpError(SctpError::ErrChunkTypeNotTypeInit));
}

TEST(ChunkInit, FixedPartLengthAndFlags) {
  const auto bare = hex("01 00 00 14 00 00 00 01 00 01 00 00 00 01 00 01 00 00 00 05");
  EXPECT_TRUE(decoded<ChunkInit>(bare).params.empty());
  // With length 19 the twentieth byte counts as padding. It is zero here, so the short length is
  // the only fault the decoder can report.
  EXPECT_EQ(decode_error<ChunkInit>(hex("01 00 00 13 00 00 00 01 00 01 00 00 00 01 00 01 00 00 00 00")),
            SctpError(SctpError::ErrChunkValueNotLongEnough));
  auto flagged = bare;
  flagged[1] = 0x01;
  EXPECT_EQ(decode_error<ChunkInit>(flagged), SctpError(SctpError::ErrChunkTypeInitFlagZero));
  // Both the flags and the length are wrong; the length error wins, so it is tested before the
  // flags.
  EXPECT_EQ(decode_error<ChunkInit>(hex("01 01 00 13 00 00 00 01 00 01 00 00 00 01 00 01 00 00 00 00")),
            SctpError(SctpError::ErrChunkValueNotLongEnough));
}

TEST(ChunkInit, ParameterPaddingAndWalk) {
  ChunkInit init = sample_init(false);
  init.params.clear();
  init.params.emplace_back(ParamHeartbeatInfo(shared_hex("01 02 03")));
  init.params.emplace_back(ParamStateCookie(shared_hex("04 05 06 07")));
  // The 3-byte value makes a 7-byte parameter padded to 8, and the cookie takes 8 more: 16 + 8 + 8
  // = 32. Padding between parameters is counted; the chunk header's 4 bytes are not, hence 36
  // below.
  EXPECT_EQ(init.value_length(), 32u);
  const auto bytes = *init.marshal();
  EXPECT_EQ(bytes[2] << 8 | bytes[3], 36);
  EXPECT_EQ(decoded<ChunkInit>(bytes).debug_string(), init.debug_string());

  // A last parameter of 7 value bytes, with and without its padding counted.
  const auto head = hex("01 00 00 00 00 00 00 01 00 01 00 00 00 01 00 01 00 00 00 05 00 07 00 0B 01 02 03 04 05 06 07");
  // The chunk has 20 bytes up to the parameter, which takes 4 + 7 = 11, so 31 leaves the last byte
  // out of the length and 32 takes it in. That single byte must not be read as the start of
  // another parameter.
  auto without = concat(head, hex("00"));
  without[3] = 31;
  auto with = concat(head, hex("00"));
  with[3] = 32;
  EXPECT_EQ(decoded<ChunkInit>(without).params.size(), 1u);
  EXPECT_EQ(decoded<ChunkInit>(with).params.size(), 1u);

  // Forward-TSN-Supported sent with a value: the next parameter starts after
  // the whole value, not inside it where a Heartbeat Info header hides.
  const auto hidden = hex(
      "01 00 00 24 00 00 00 01 00 01 00 00 00 01 00 01 00 00 00 05"
      "C0 00 00 08 00 01 00 04"
      "00 07 00 08 AA BB CC DD");
  // Stepping only 4 bytes past the first header would land on 00 01 00 04, which reads as an empty
  // Heartbeat Info, and three parameters would come out.
  const auto walked = decoded<ChunkInit>(hidden);
  ASSERT_EQ(walked.params.size(), 2u);
  EXPECT_NE(walked.params[0]->as_any<ParamForwardTsnSupported>(), nullptr);
  EXPECT_NE(walked.params[1]->as_any<ParamStateCookie>(), nullptr);

  // Type 5 has no decoder here, and one such parameter makes the whole INIT fail instead of being
  // skipped. The same bytes inside a packet fail as well.
  const auto ipv4 = hex("01 00 00 1C 00 00 00 01 00 01 00 00 00 01 00 01 00 00 00 05 00 05 00 08 7F 00 00 01");
  EXPECT_EQ(decode_error<ChunkInit>(ipv4), SctpError::param_type_unhandled(5));
  EXPECT_FALSE(read_chunks(packet_with(ipv4)).has_value());
}

TEST(ChunkInit, CheckOrder) {
  struct Case {
    uint32_t tag, rwnd;
    uint16_t out, in;
    std::optional<SctpError::Kind> error;
  };
  // Rows with several zero fields fix the order of the tests: initiate tag, inbound streams,
  // outbound streams, then the window. The first two rows fix the window limit, where 1499 fails
  // and 1500 passes.
  const Case cases[] = {
      {1, 1499, 1, 1, SctpError::ErrInitAdvertisedReceiver1500},
      {1, 1500, 1, 1, std::nullopt},
      {0, 0, 0, 0, SctpError::ErrChunkTypeInitInitiateTagZero},
      {1, 0, 0, 0, SctpError::ErrInitInboundStreamRequestZero},
      {1, 0, 0, 1, SctpError::ErrInitOutboundStreamRequestZero},
  };
  for (bool is_ack : {false, true}) {
    for (const auto& c : cases) {
      ChunkInit init;
      init.is_ack = is_ack;
      init.initiate_tag = c.tag;
      init.advertised_receiver_window_credit = c.rwnd;
      init.num_outbound_streams = c.out;
      init.num_inbound_streams = c.in;
      // Going through bytes shows that unmarshal accepts even the all-zero row; only check()
      // refuses it. The rules are the same for INIT and INIT ACK.
      const auto checked = decoded<ChunkInit>(*init.marshal()).check();
      if (c.error) {
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error(), SctpError(*c.error));
      } else {
        EXPECT_TRUE(checked.has_value());
      }
    }
  }
}

TEST(ChunkInit, TextForm) {
  ChunkInit init = sample_init(true);
  // The exact spacing is part of the expected text, including the missing separator between the
  // TSN 77 and the first parameter. 16909060 is the tag 0x01020304 in decimal.
  EXPECT_EQ(init.to_string(),
            "INIT-ACK is_ack: true\n            initiate_tag: 16909060\n            "
            "advertised_receiver_window_credit: 131072\n            num_outbound_streams: 1024\n            "
            "num_inbound_streams: 65535\n            initial_tsn: 77Param 0:\n Supported Extensions RECONFIG FORWARD-TSN");
}

TEST(ChunkSelectiveAck, Lengths) {
  // Length 24 is 4 header bytes, 12 fixed bytes, one gap block of 4 and one duplicate TSN of 4.
  const auto head = hex("03 00 00 18 00 00 00 0A 00 00 10 00 00 01 00 01 00 02 00 05 00 00 00 09");
  const auto sack = decoded<ChunkSelectiveAck>(head);
  EXPECT_EQ(sack.gap_ack_blocks, (std::vector<GapAckBlock>{{2, 5}}));
  EXPECT_EQ(sack.duplicate_tsn, std::vector<uint32_t>{9});
  EXPECT_EQ(sack.to_string(), "SACK cumTsnAck=10 arwnd=4096 dupTsn=[9]\n gap ack: 2 - 5");

  auto short_by_one = head;
  // The counts still announce one gap block and one duplicate, which need 24 bytes, so 23 is
  // refused.
  short_by_one[3] = 0x17;
  short_by_one.pop_back();
  EXPECT_EQ(decode_error<ChunkSelectiveAck>(short_by_one), SctpError(SctpError::ErrSackSizeNotLargeEnoughInfo));
  auto longer = concat(head, hex("AA BB CC DD"));
  // Surplus bytes behind the announced lists are allowed and dropped: length 28 gives the same
  // record as 24.
  longer[3] = 0x1C;
  EXPECT_EQ(decoded<ChunkSelectiveAck>(longer).debug_string(), sack.debug_string());
  EXPECT_EQ(decode_error<ChunkSelectiveAck>(hex("03 00 00 0F 00 00 00 0A 00 00 10 00 00 00 00 00")),
            SctpError(SctpError::ErrSackSizeNotLargeEnoughInfo));
}

// The three list-carrying encoders refuse a record whose length would not fit
// the 16-bit chunk length instead of cutting the counts.
TEST(ChunkEncoders, RefuseRecordsTooLongForOneChunk) {
  ChunkSelectiveAck sack;
  // 12 fixed bytes come before the lists and each gap block takes 4, so this is the largest count
  // that fits; one more must fail.
  sack.gap_ack_blocks.resize((kMaxChunkValueLength - 12) / 4);
  EXPECT_TRUE(sack.marshal().has_value());
  sack.gap_ack_blocks.emplace_back();
  EXPECT_EQ(sack.marshal().error(), SctpError(SctpError::ErrInvalidChunkSize));
  sack.gap_ack_blocks.clear();
  // 70000 is also too large for the 16-bit count field, where it would be cut to 4464.
  sack.duplicate_tsn.resize(70000);
  EXPECT_EQ(sack.marshal().error(), SctpError(SctpError::ErrInvalidChunkSize));

  ChunkForwardTsn forward;
  forward.streams.resize((kMaxChunkValueLength - 4) / 4);
  EXPECT_TRUE(forward.marshal().has_value());
  forward.streams.emplace_back();
  EXPECT_EQ(forward.marshal().error(), SctpError(SctpError::ErrInvalidChunkSize));

  ChunkIForwardTsn iforward;
  // Entries take 8 bytes here instead of 4, and the added 1 goes just past the limit.
  iforward.streams.resize((kMaxChunkValueLength - 4) / 8 + 1);
  EXPECT_EQ(iforward.marshal().error(), SctpError(SctpError::ErrInvalidChunkSize));

  Packet packet{1, 1, 1, {}};
  // The record still holds the 70000 duplicates, so this shows that a chunk's encoding error comes
  // out of the packet's marshal unchanged.
  packet.chunks.push_back(std::make_unique<ChunkSelectiveAck>(sack));
  EXPECT_EQ(packet.marshal().error(), SctpError(SctpError::ErrInvalidChunkSize));
}

TEST(ChunkHeartbeat, DecodeRules) {
  EXPECT_EQ(decode_error<ChunkHeartbeat>(hex("04 00 00 07 00 01 00 00")),
            SctpError(SctpError::ErrHeartbeatNotLongEnoughInfo));
  // A State Cookie is a readable parameter of the wrong kind, while type 5 below fails in the
  // parameter decoder, whose error is passed on.
  EXPECT_EQ(decode_error<ChunkHeartbeat>(hex("04 00 00 08 00 07 00 04")), SctpError(SctpError::ErrHeartbeatParam));
  EXPECT_EQ(decode_error<ChunkHeartbeat>(hex("04 00 00 08 00 05 00 04")), SctpError::param_type_unhandled(5));
  // Only the first parameter is decoded. The State Cookie after it is neither kept nor refused.
  const auto two = decoded<ChunkHeartbeat>(hex("04 00 00 10 00 01 00 06 AA BB 00 00 00 07 00 04"));
  ASSERT_EQ(two.params.size(), 1u);
  EXPECT_EQ(two.params[0]->as_any<ParamHeartbeatInfo>()->heartbeat_information, shared_hex("AA BB"));
}

TEST(ChunkHeartbeatAck, EncodeRules) {
  ChunkHeartbeatAck ack;
  // Encoding needs exactly one parameter, and it must be a Heartbeat Info. Zero and two give the
  // count error, one of another type gives the type error.
  EXPECT_EQ(ack.marshal().error(), SctpError(SctpError::ErrHeartbeatAckParams));
  ack.params.emplace_back(ParamStateCookie(shared_hex("01")));
  EXPECT_EQ(ack.marshal().error(), SctpError(SctpError::ErrHeartbeatAckNotHeartbeatInfo));
  ack.params.clear();
  ack.params.emplace_back(ParamHeartbeatInfo(shared_hex("01 02 03 04 05")));
  EXPECT_EQ(ack.marshal(), hex("05 00 00 0D 00 01 00 09 01 02 03 04 05"));
  ack.params.emplace_back(ParamHeartbeatInfo(shared_hex("01")));
  EXPECT_EQ(ack.marshal().error(), SctpError(SctpError::ErrHeartbeatAckParams));
}

TEST(ChunkAbortAndError, Causes) {
  EXPECT_TRUE(decoded<ChunkAbort>(hex("06 00 00 04")).error_causes.empty());
  EXPECT_EQ(decode_error<ChunkAbort>(hex("06 00 00 08 00 0C 00 03")), SctpError(SctpError::ErrErrorCauseTooSmall));
  EXPECT_EQ(decode_error<ChunkAbort>(hex("09 00 00 04")), SctpError(SctpError::ErrChunkTypeNotAbort));
  EXPECT_EQ(decode_error<ChunkError>(hex("06 00 00 04")), SctpError(SctpError::ErrChunkTypeNotCt));

  // Causes of lengths 5 and 4 follow each other with no padding between.
  const auto error = decoded<ChunkError>(hex("09 00 00 0D 00 0D 00 05 41 00 01 00 04 00 00 00"));
  ASSERT_EQ(error.error_causes.size(), 2u);
  EXPECT_EQ(error.error_causes[0].raw, shared_hex("41"));
  EXPECT_EQ(error.error_causes[1].code.value, 1);
  EXPECT_EQ(error.to_string(), "ERROR\n - Protocol Violation\n - Invalid Stream Identifier");

  ChunkAbort abort;
  abort.error_causes.push_back({ErrorCauseCode{4}, {}});
  EXPECT_EQ(abort.marshal(), hex("06 00 00 08 00 04 00 04"));
  // 1 to 3 bytes after the last cause are not read.
  EXPECT_EQ(decoded<ChunkAbort>(hex("06 00 00 0B 00 04 00 04 FF FF FF 00")).error_causes.size(), 1u);
}

TEST(ChunkShutdownAndCookieEcho, Values) {
  EXPECT_EQ(decoded<ChunkShutdown>(hex("07 00 00 08 00 00 01 00")).cumulative_tsn_ack, 256u);
  // The value must be exactly 4 bytes: extra ones are an error here, unlike in a SACK.
  EXPECT_EQ(decode_error<ChunkShutdown>(hex("07 00 00 0C 00 00 01 00 00 00 00 00")),
            SctpError(SctpError::ErrInvalidChunkSize));
  EXPECT_EQ(decode_error<ChunkShutdownAck>(hex("07 00 00 04")), SctpError(SctpError::ErrChunkTypeNotShutdownAck));
  EXPECT_EQ(decode_error<ChunkShutdownComplete>(hex("07 00 00 04")),
            SctpError(SctpError::ErrChunkTypeNotShutdownComplete));
  EXPECT_EQ(decode_error<ChunkCookieAck>(hex("07 00 00 04")), SctpError(SctpError::ErrChunkTypeNotCookieAck));
  EXPECT_EQ(decode_error<ChunkCookieEcho>(hex("07 00 00 04")), SctpError(SctpError::ErrChunkTypeNotCookieEcho));
  EXPECT_TRUE(decoded<ChunkCookieEcho>(hex("0A 00 00 04")).cookie.empty());
}

TEST(ChunkReconfig, ParametersAndCheck) {
  const auto out_req = hex("00 0D 00 10 00 00 00 01 00 00 00 02 00 00 00 03");
  const auto single = decoded<ChunkReconfig>(concat(hex("82 00 00 14"), out_req));
  EXPECT_TRUE(single.check().has_value());
  EXPECT_FALSE(single.param_b.has_value());

  // Decoding accepts an outgoing request followed by a response; check() refuses that order. The
  // reverse order passes further down.
  const auto bad_pair = decoded<ChunkReconfig>(concat(concat(hex("82 00 00 20"), out_req), hex("00 10 00 0C 00 00 00 01 00 00 00 01")));
  ASSERT_TRUE(bad_pair.param_b.has_value());
  EXPECT_EQ(bad_pair.check().error(), SctpError(SctpError::ErrChunkReconfigInvalidParamCombination));
  EXPECT_EQ(decode_error<ChunkReconfig>(hex("82 00 00 06 00 0D 00 00")), SctpError(SctpError::ErrChunkTooShort));

  // A response with RFC 6525's optional next-TSN fields: parameter B comes
  // after all 16 value bytes, not after the 8 that the record keeps.
  const auto long_response = hex("00 10 00 14 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 00");
  const auto pair = decoded<ChunkReconfig>(concat(concat(hex("82 00 00 28"), long_response), out_req));
  ASSERT_TRUE(pair.param_b.has_value());
  EXPECT_NE((*pair.param_b)->as_any<ParamOutgoingResetRequest>(), nullptr);
  EXPECT_TRUE(pair.check().has_value());

  ChunkReconfig padded;
  ParamHeartbeatInfo six(shared_hex("01 02 03 04 05 06"));
  padded.param_a.emplace(six);
  padded.param_b.emplace(ParamHeartbeatInfo(shared_hex("07")));
  // Parameter A takes 10 bytes and gets 2 of padding so that B starts aligned, while B's 5 bytes
  // stay unpadded: 4 + 12 + 5 = 21. marshal does not mind that these types do not belong in a
  // RECONFIG.
  EXPECT_EQ(padded.marshal(), hex("82 00 00 15 00 01 00 0A 01 02 03 04 05 06 00 00 00 01 00 05 07"));

  ChunkReconfig none;
  EXPECT_EQ(none.check().error(), SctpError(SctpError::ErrChunkReconfigInvalidParamA));
  EXPECT_EQ(none.marshal().error(), SctpError(SctpError::ErrChunkReconfigInvalidParamA));
}

TEST(ChunkForwardTsn, EntryLayouts) {
  EXPECT_TRUE(decoded<ChunkForwardTsn>(hex("C0 00 00 08 00 00 00 05")).streams.empty());
  // Two bytes are left after the TSN, half of a 4-byte entry, and that is an error.
  EXPECT_EQ(decode_error<ChunkForwardTsn>(hex("C0 00 00 0A 00 00 00 05 00 01 00 00")),
            SctpError(SctpError::ErrChunkTooShort));
  EXPECT_EQ(decode_error<ChunkForwardTsn>(hex("C0 00 00 07 00 00 00 00")), SctpError(SctpError::ErrChunkTooShort));

  const auto entry = hex("00 01 01 00 00 00 00 07");
  // Fills in the length byte and appends the matching zero padding. The caller must pass 8 plus
  // the size of the tail.
  auto iforward = [&](const std::vector<uint8_t>& tail, uint8_t length) {
    auto raw = concat(concat(hex("C2 00 00 00 00 00 00 05"), tail), std::vector<uint8_t>(padding_of(length), 0));
    raw[3] = length;
    return decoded<ChunkIForwardTsn>(raw);
  };
  // Unlike above, an incomplete entry is silently dropped: 7 of its 8 bytes give no stream, and 27
  // bytes in all still give two.
  EXPECT_TRUE(iforward(hex("00 01 01 00 00 00 00"), 15).streams.empty());
  EXPECT_EQ(iforward(concat(entry, entry), 24).streams.size(), 2u);
  EXPECT_EQ(iforward(concat(concat(entry, entry), hex("01 02 03")), 27).streams.size(), 2u);
  const auto flags = iforward(concat(entry, hex("00 02 00 01 00 00 00 08")), 24);
  EXPECT_EQ(flags.streams[0], (ChunkIForwardTsnStream{1, true, 7}));
  EXPECT_EQ(flags.streams[1], (ChunkIForwardTsnStream{2, false, 8}));
  EXPECT_EQ(decode_error<ChunkIForwardTsn>(hex("C0 00 00 08 00 00 00 05")), SctpError(SctpError::ErrChunkTypeNotForwardTsn));
  EXPECT_EQ(flags.to_string(), "I-FORWARD-TSN\nNew Cumulative TSN: 5\n - si=1, unordered=true, mid=7\n - si=2, unordered=false, mid=8");
}

}  // namespace
}  // namespace telvo::sctp
