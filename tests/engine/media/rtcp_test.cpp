/*
 * Checks the RTCP wire format in both directions, together with the NTP arithmetic that reports
 * rely on. The parse tests build packets byte by byte from small helpers, so that lengths, counts
 * and padding can be made to disagree with the content. The write tests start from typed items,
 * serialize them and either parse them back or compare single bytes. The time tests at the end are
 * independent of packets and fix the clamping, the rounding and the cases in which no round-trip
 * time can be given.
 */
#include "engine/media/rtcp/rtcp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/media/rtcp/ntp_time.h"
#include "engine/media/rtcp/report_rtt.h"
#include "engine/media/rtcp/rtcp_compound.h"

namespace telvo::media {
namespace {

using Bytes = std::vector<uint8_t>;

// One packet: header byte 0, type, then `body`; the length field is right
// unless `words` overrides it.
Bytes packet(uint8_t b0, uint8_t type, const Bytes& body, std::optional<uint16_t> words = {}) {
  // The length field counts 32-bit words minus one. A 5-byte body gives (4 + 5 + 3) / 4 - 1 = 2,
  // and the padding below brings the packet to the matching 12 bytes. An override changes only the
  // field, never the number of bytes. The zeros added do not set the padding flag, which is left
  // to b0.
  Bytes out;
  ByteWriter w(out);
  w.u8(b0);
  w.u8(type);
  w.u16(words.value_or(static_cast<uint16_t>((4 + body.size() + 3) / 4 - 1)));
  w.bytes(body);
  w.pad_to(4);
  return out;
}

Bytes be32s(std::initializer_list<uint32_t> values) {
  Bytes out;
  ByteWriter w(out);
  for (auto v : values) w.u32(v);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Rtcp> parse(const Bytes& bytes) { return Rtcp::parse_compound(SharedBytes::copy_of(bytes)); }

// Parses a single packet without the compound loop, which would drop the error. Success gives the
// word "parsed", so a row that parses by mistake fails with a readable difference.
std::string error_of(const Bytes& content) {
  const auto shared = SharedBytes::copy_of(content);
  auto parsed = Rtcp::parse_packet(shared, shared.span());
  return parsed ? std::string("parsed") : std::string(rtcp_error_text(parsed.error()));
}

// In order: source, fraction lost 1 with 2 packets lost in one word, highest sequence number,
// jitter, last SR and delay since it. 24 bytes in all.
const Bytes kBlock = be32s({7, 0x01000002, 100, 3, 4, 5});  // one report block

// The first byte holds the version in its top two bits, then the padding flag, then a 5-bit count
// or FMT: 0x82 is version 2 with 2, 0x8F version 2 with 15, and 0xA1 has the padding flag set as
// well. The sizes in the row names count either the whole packet or the part after the header,
// depending on the row.
TEST(RtcpParse, MalformedPacketsGetTheirTexts) {
  const struct {
    const char* name;
    Bytes content;
    const char* text;
  } cases[] = {
      {"three bytes", {0x80, 200, 0}, "Need 4 bytes for RTCP header"},
      {"version 1", packet(0x40, 201, be32s({1})), "RTCP header version should be 2"},
      {"type 199", packet(0x80, 199, be32s({1})), "Unknown RtcpType"},
      {"transport FMT 2", packet(0x82, 205, be32s({1, 2, 3})), "Uknown TransportType"},
      {"payload FMT 5", packet(0x85, 206, be32s({1, 2, 3})), "Uknown PayloadType"},
      {"SR of 24 bytes", packet(0x80, 200, be32s({1, 2, 3, 4, 5})), "Less than 24 bytes for SenderInfo"},
      {"RR of 4 bytes", packet(0x80, 201, {}), "Less than 4 bytes for ReceiverReport"},
      {"BYE without body", packet(0x80, 203, {}), "Less than 4 bytes for Goodbye"},
      {"BYE of 2 with 1 SSRC", packet(0x82, 203, be32s({9})), "Less than count * 4 bytes for Goodbye"},
      {"APP", packet(0x80, 204, be32s({1, 2})), "Ignore RTCP type: ApplicationDefined"},
      {"NACK of 8 bytes", packet(0x81, 205, be32s({1, 2})), "Nack less than 12 bytes"},
      {"PLI of 8 bytes", packet(0x81, 206, be32s({1})), "Pli less than 8 bytes"},
      {"SLI", packet(0x82, 206, be32s({1, 2, 3})), "Ignore PayloadType type: SLI"},
      {"RPSI", packet(0x83, 206, be32s({1, 2, 3})), "Ignore PayloadType type: RPSI"},
      {"FIR of 12 bytes", packet(0x84, 206, be32s({1, 2, 3})), "Fir less than 16 bytes"},
      {"FMT 15 of 8 bytes", packet(0x8F, 206, be32s({1})), "Ignore PayloadType: ApplicationLayer"},
      {"XR of 4 bytes", packet(0x80, 207, {}), "Less than 4 bytes for ExtendedReport"},
      {"SDES without END", packet(0x81, 202, cat({be32s({1}), {1, 2, 'a', 'b'}})),
       "Less than 2 bytes for next Sdes value"},
      {"SDES one non-zero byte left", packet(0x81, 202, cat({be32s({1}), {1, 1, 'a', 9}})),
       "Less than 2 bytes for next Sdes value"},
      // Content ends early like one cut by RTCP padding.
      {"SDES padding short", Bytes{0xA1, 202, 0, 3, 0, 0, 0, 1, 1, 3, 'a', 'b', 'c', 0, 0},
       "Not enough buf.len() for Sdes padding"},
      {"SDES text past the end", packet(0x81, 202, cat({be32s({1}), {1, 10, 'a', 'b'}})),
       "Not enough buf.len() for Sdes value"},
      {"TWCC of 15 bytes", cat({packet(0x8F, 205, {}, 4), be32s({1, 2, 3}), {0, 0, 0}}),
       "Less than 16 bytes for start of Twcc"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.content), c.text) << c.name;
}

TEST(RtcpParse, CompoundKeepsGoodPacketsAroundBadOnes) {
  // The SR's report count says 3, its length holds 2 blocks.
  const auto sr = packet(0x83, 200, cat({be32s({1, 2, 3, 4, 5, 6}), kBlock, kBlock}));
  const auto rr = packet(0x80, 201, be32s({9}));
  const auto app = packet(0x80, 204, be32s({1, 2}));
  // The APP packet is well formed but ignored, so it leaves no item and the RR after it is still
  // found.
  auto items = parse(cat({sr, app, rr}));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<SenderReport>(items[0].item).reports.size(), 2u);
  EXPECT_EQ(std::get<ReceiverReport>(items[1].item).sender_ssrc, Ssrc{9});

  // A dropped body lets the parse go on; a length past the end stops it.
  const auto bad_bye = packet(0x82, 203, be32s({9}));
  EXPECT_EQ(parse(cat({rr, bad_bye, rr})).size(), 2u);
  // A length of 9 claims 40 bytes where only 16 are left, counting the RR behind it. The item
  // before it is kept.
  const auto claims_more = packet(0x80, 201, be32s({5}), 9);
  EXPECT_EQ(parse(cat({rr, claims_more, rr})).size(), 1u);
  // A broken header ends the parse too.
  EXPECT_EQ(parse(cat({rr, packet(0x40, 201, be32s({5})), rr})).size(), 1u);
}

TEST(RtcpParse, PaddingIsCutBeforeTheBody) {
  // An RR with one block whose last 4 bytes are declared padding: the
  // content then holds no whole block.
  auto padded = packet(0xA1, 201, cat({be32s({9}), kBlock}));
  padded.back() = 4;
  auto items = parse(padded);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::get<ReceiverReport>(items[0].item).reports.empty());

  auto too_much = packet(0xA0, 201, be32s({9, 0}));
  // 13 bytes of padding are more than the whole 12-byte packet. The expectation is that this ends
  // the parse, so even the good RR behind it is not read.
  too_much.back() = 13;
  EXPECT_TRUE(parse(cat({too_much, packet(0x80, 201, be32s({1}))})).empty());
}

TEST(RtcpParse, PayloadFeedbackOfFmt15) {
  // The byte after the count holds 6 bits of exponent and the top 2 bits of the mantissa; the low
  // 16 bits follow. The count is fixed at 2 to match the sources 5 and 6.
  const auto remb = [](uint32_t media, uint8_t exp_and_high, uint16_t low) {
    Bytes body = be32s({1, media});
    body.insert(body.end(),
                {'R', 'E', 'M', 'B', 2, exp_and_high, static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low)});
    return packet(0x8F, 206, cat({body, be32s({5, 6})}));
  };
  // The first is 1 * 2^20 = 1048576. The second pairs the largest exponent with a zero mantissa,
  // which must still come out as 0.
  auto items = parse(cat({remb(0, 20 << 2, 1), remb(0, 63 << 2, 0)}));
  ASSERT_EQ(items.size(), 2u);
  const auto& first = std::get<Remb>(items[0].item);
  EXPECT_EQ(first.bitrate, 1048576.0f);
  EXPECT_EQ(first.ssrcs, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(std::get<Remb>(items[1].item).bitrate, 0.0f);

  // A non-zero media SSRC makes it application feedback: bytes from 12 on.
  const auto not_remb = remb(4, 0, 1);
  items = parse(not_remb);
  ASSERT_EQ(items.size(), 1u);
  const auto& app = std::get<AppSpecificFeedback>(items[0].item);
  EXPECT_EQ(app.media_ssrc, Ssrc{4});
  EXPECT_EQ(Bytes(app.payload.span().begin(), app.payload.span().end()), Bytes(not_remb.begin() + 12, not_remb.end()));
  // More SSRCs announced than present: also application feedback.
  auto short_list = remb(0, 0, 1);
  // Byte 16 is the number of sources: 12 bytes of header and SSRCs, then the four letters. It now
  // says 9 while 2 are present.
  short_list[16] = 9;
  items = parse(short_list);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<AppSpecificFeedback>(items[0].item));
}

TEST(RtcpParse, SourceDescriptionSkipsInvalidTextsOnly) {
  // Chunk 1: a CNAME of invalid UTF-8, then a NAME; chunk 2 follows it.
  const Bytes chunk1 = cat({be32s({1}), {1, 2, 0xC3, 0x28, 2, 1, 'n', 0}});
  // The text ends on a word boundary, yet a chunk needs at least one zero byte as its end, so a
  // full word of zeros follows.
  const Bytes chunk2 = cat({be32s({2}), {1, 2, 'o', 'k', 0, 0, 0, 0}});
  auto items = parse(packet(0x82, 202, cat({chunk1, chunk2})));
  ASSERT_EQ(items.size(), 1u);
  const auto& sdes = std::get<Descriptions>(items[0].item);
  ASSERT_EQ(sdes.reports.size(), 2u);
  ASSERT_EQ(sdes.reports[0].values.size(), 1u);
  EXPECT_EQ(sdes.reports[0].values[0], (std::pair<SdesType, std::string>{SdesType::NAME, "n"}));
  EXPECT_EQ(sdes.reports[1].ssrc, Ssrc{2});
  EXPECT_EQ(sdes.reports[1].values[0].second, "ok");

  // Unknown item types are kept as Unknown.
  items = parse(packet(0x81, 202, cat({be32s({3}), {10, 1, 'x', 0}})));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<Descriptions>(items[0].item).reports[0].values[0].first, SdesType::Unknown);
}

TEST(RtcpParse, ExtendedReportBlocks) {
  const Bytes rrtr = cat({{4, 0, 0, 2}, be32s({0x83AA7E80, 0})});  // 1970-01-01 in NTP
  // A block of a type that is not kept is stepped over by its length and leaves no entry.
  const Bytes unknown = cat({{7, 0, 0, 2}, be32s({1, 2})});
  auto items = parse(packet(0x80, 207, cat({be32s({9}), rrtr, unknown})));
  ASSERT_EQ(items.size(), 1u);
  const auto& xr = std::get<ExtendedReport>(items[0].item);
  ASSERT_EQ(xr.blocks.size(), 1u);
  EXPECT_EQ(std::get<Rrtr>(xr.blocks[0]).ntp_time, UnixTime(0));

  // A DLRR claiming 2 items with room for 1 yields 1; one of length 2 none.
  const Bytes dlrr = cat({{5, 0, 0, 6}, be32s({11, 12, 13})});
  // The second DLRR starts straight after the 4-byte header of the first, although that header
  // announces 2 words. For both to be found, a DLRR may move the parse on only by the items it
  // yielded.
  items = parse(packet(0x80, 207, cat({be32s({9}), {5, 0, 0, 2}, dlrr})));
  ASSERT_EQ(items.size(), 1u);
  const auto& blocks = std::get<ExtendedReport>(items[0].item).blocks;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(std::get<Dlrr>(blocks[0]).items.empty());
  EXPECT_EQ(std::get<Dlrr>(blocks[1]).items, (std::vector<DlrrItem>{{Ssrc{11}, 12, 13}}));
}

// 31 is the largest number the 5-bit count can hold. The RR here carries a count of 0 and still
// yields 31 blocks, so its list is read from the packet's length and not from the count. The 33
// words serve twice, as the goodbye's sources and as the NACK's entries.
TEST(RtcpParse, ListsStopAt31Entries) {
  Bytes blocks;
  for (int i = 0; i < 33; ++i) blocks = cat({blocks, kBlock});
  Bytes ssrcs;
  for (uint32_t i = 0; i < 33; ++i) ssrcs = cat({ssrcs, be32s({i})});
  auto items = parse(cat({packet(0x80, 201, cat({be32s({1}), blocks})), packet(0x80 | 31, 203, ssrcs),
                          packet(0x81, 205, cat({be32s({1, 2}), ssrcs}))}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(std::get<ReceiverReport>(items[0].item).reports.size(), 31u);
  EXPECT_EQ(std::get<Goodbye>(items[1].item).reports.size(), 31u);
  EXPECT_EQ(std::get<Nack>(items[2].item).reports.size(), 31u);
}

// No fixed field is zero and no two are equal, so a field that is lost or swapped breaks the
// comparison. 0xABCDEF uses all 24 bits of the loss count.
ReceptionReport block(uint32_t ssrc) { return ReceptionReport{Ssrc{ssrc}, 25, 0xABCDEF, 70000, 12, 0x12345678, 99}; }

// One of every item, with values that survive the wire unchanged.
std::vector<Rtcp> every_item() {
  // Half a second is exact in NTP's binary fraction, so the time returns without rounding.
  const UnixTime t = std::chrono::seconds(1'700'000'000) + std::chrono::milliseconds(500);
  // Nine statuses from 65530 on, which takes the sequence numbers past 65535.
  Twcc twcc{Ssrc{1}, Ssrc{2}, 65530, 9, 0xABCDEF, 7, {}, {}};
  // The run covers 2 packets and the vector 7, in two-bit symbols: small, large, lost, small, then
  // three lost. That makes 9 statuses and 5 received packets, which is why there are 5 deltas,
  // with the large one fourth.
  twcc.chunks = {RunChunk{PacketStatus::ReceivedSmallDelta, 2}, VectorDoubleChunk{0b01'10'00'01'00'00'00, 7}};
  twcc.delta = {{false, 3}, {false, 250}, {false, 1}, {true, -4}, {false, 9}};
  Sdes chunk{Ssrc{5}, {{SdesType::CNAME, "camera"}, {SdesType::RtpStreamId, "hi"}}};
  return {
      Rtcp{SenderReport{SenderInfo{Ssrc{1}, t, MediaTime{0xFFFFFFF0, Frequency{1}}, 10, 20}, {block(2), block(3)}}},
      Rtcp{ReceiverReport{Ssrc{4}, {block(5)}}},
      Rtcp{ExtendedReport{Ssrc{6}, {Rrtr{t}, Dlrr{{{Ssrc{7}, 8, 9}, {Ssrc{10}, 11, 12}}}}}},
      Rtcp{Descriptions{{chunk, Sdes{Ssrc{6}, {}}}}},
      Rtcp{Goodbye{{Ssrc{1}, Ssrc{2}}}},
      Rtcp{Nack{Ssrc{1}, Ssrc{2}, {{100, 5}, {200, 0xFFFF}}}},
      Rtcp{Pli{Ssrc{1}, Ssrc{2}}},
      Rtcp{Fir{Ssrc{1}, {{Ssrc{3}, 4}, {Ssrc{5}, 6}}}},
      Rtcp{twcc},
      Rtcp{Remb{Ssrc{1}, Ssrc{0}, 5'000'000.0f, {3, 4}}},
      Rtcp{AppSpecificFeedback{Ssrc{1}, Ssrc{2}, SharedBytes(Bytes{1, 2, 3, 4, 5, 6, 7, 8})}},
  };
}

TEST(RtcpWrite, EveryItemRoundTripsAtItsLength) {
  for (const auto& item : every_item()) {
    // The byte in front must survive and must not be counted in the length.
    Bytes out{0xEE};  // writing appends
    item.write_to(out);
    const Bytes written(out.begin() + 1, out.end());
    ASSERT_EQ(written.size(), 4 * item.length_words()) << item.item.index();
    // The length field in bytes 2 and 3 is one less than the number of words.
    EXPECT_EQ(size_t{load_be16(std::span(written).subspan(2).first<2>())} + 1, item.length_words());
    EXPECT_EQ(written[0] & 0x20, 0) << "no padding flag";
    const auto parsed = parse(written);
    ASSERT_EQ(parsed.size(), 1u) << item.item.index();
    EXPECT_EQ(parsed[0], item) << item.item.index();
  }
}

TEST(RtcpWrite, CompoundOrderFollowsRank) {
  auto items = every_item();
  // Queued in reverse, so the expected order cannot come from the order of arrival.
  std::deque<Rtcp> queue(items.rbegin(), items.rend());
  const auto out = build_rtcp_compound(queue, 1500);
  ASSERT_TRUE(out.has_value());
  std::vector<size_t> order;
  for (const auto& item : parse(*out)) order.push_back(item.item.index());
  // SR (the RR's block folded in), SDES, NACK, PLI, FIR, TWCC, REMB,
  // application feedback, XR, BYE.
  EXPECT_EQ(order, (std::vector<size_t>{0, 3, 5, 6, 7, 8, 9, 10, 2, 4}));
}

TEST(RtcpWrite, LengthsOfVariableItems) {
  // Each SDES chunk is rounded on its own: 8 + 2 + 3 = 13 -> 3 words.
  EXPECT_EQ((Descriptions{{Sdes{Ssrc{1}, {{SdesType::CNAME, "abc"}}}, Sdes{Ssrc{2}, {{SdesType::NAME, "abc"}}}}})
                .length_words(),
            7u);
  // Application payloads are padded to words.
  Rtcp app{AppSpecificFeedback{Ssrc{1}, Ssrc{2}, SharedBytes(Bytes{1, 2, 3, 4, 5})}};
  // 12 bytes of header and SSRCs plus 5 of payload are 17, rounded up to 20.
  EXPECT_EQ(app.length_words(), 5u);
  Bytes out;
  app.write_to(out);
  EXPECT_EQ(Bytes(out.begin() + 12, out.end()), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
  // FIR takes the first entry's SSRC as media SSRC, 0 when it has none.
  out.clear();
  Rtcp{Fir{Ssrc{1}, {}}}.write_to(out);
  EXPECT_EQ(out, cat({{0x84, 206, 0, 2}, be32s({1, 0})}));
  // An over-long SDES text is cut to 255 bytes at a character boundary.
  const std::string long_text = std::string(254, 'a') + "\xC3\xA9";
  Descriptions sdes{{Sdes{Ssrc{1}, {{SdesType::NOTE, long_text}}}}};
  out.clear();
  Rtcp{sdes}.write_to(out);
  // Byte 9 is the text's length: header 4, SSRC 4, item type 1.
  EXPECT_EQ(out[9], 254);
  // The computed length must apply the same cut as the writer, or the length field would be wrong.
  EXPECT_EQ(out.size(), 4 * Rtcp{sdes}.length_words());
}

// The value is mantissa * 2^exponent with 18 bits of mantissa, at most 262143, and the smallest
// exponent that fits is expected. 5,000,000 / 16 = 312500 is too large, and / 32 = 156250 fits, so
// the exponent is 5. Negative numbers and NaN become 0, and what exceeds the largest value becomes
// that value.
TEST(RtcpWrite, RembBitrateEncoding) {
  const struct {
    float bitrate;
    uint8_t exponent;
    uint32_t mantissa;
  } cases[] = {
      {5'000'000.0f, 5, 156250}, {262143.0f, 0, 262143}, {262144.0f, 1, 131072}, {-3.0f, 0, 0},
      {1e30f, 63, 262143},       {std::nanf(""), 0, 0},
  };
  for (const auto& c : cases) {
    const auto e = encode_remb_bitrate(c.bitrate);
    EXPECT_EQ(e.exponent, c.exponent) << c.bitrate;
    EXPECT_EQ(e.mantissa, c.mantissa) << c.bitrate;
  }
}

TEST(NtpTime, Conversions) {
  // NTP counts from 1900 and Unix time from 1970, 2208988800 seconds later; the seconds sit in the
  // upper 32 bits. Times outside the range are clamped and do not wrap.
  EXPECT_EQ(ntp_from_unix(UnixTime(0)), 2208988800ull << 32);
  EXPECT_EQ(ntp_from_unix(UnixTime(-1)), 0u);
  EXPECT_EQ(ntp_from_unix(UnixTime(INT64_MAX)), UINT64_MAX);
  EXPECT_EQ(unix_from_ntp(0), UnixTime(0));
  EXPECT_EQ(unix_from_ntp((2208988801ull << 32) | 0x80000000u), std::chrono::milliseconds(1500));
  // The compact form is the middle 32 bits: 16 bits of seconds and 16 of fraction.
  EXPECT_EQ(compact_ntp(0x1122334455667788ull), 0x33445566u);
}

// An arrival on a whole second whose compact NTP time leaves room below it
// for the reference and the delay.
Instant whole_second_arrival() {
  Instant now = beginning_of_time() + std::chrono::seconds(10);
  // Without a part below the second, the fraction in the compact time is zero and the expected
  // values carry no rounding from the clock. The loop then asks for at least 4 s, since the cases
  // subtract up to 1 + 1.25 s.
  now = now - instant_to_unix_time(now) % std::chrono::seconds(1);
  while ((compact_ntp(ntp_from_unix(instant_to_unix_time(now))) >> 16) < 4) now = now + std::chrono::seconds(1);
  return now;
}

TEST(RttFromReport, FractionsOfA65536thSecondAreExact) {
  const Instant now = whole_second_arrival();
  const uint32_t arrival = compact_ntp(ntp_from_unix(instant_to_unix_time(now)));
  const uint32_t delay = 0x10000;  // the peer held our report for 1 s
  struct Case {
    uint32_t rtt_units;
    int64_t rtt_ns;
  };
  for (const Case c : {Case{0x8000, 500'000'000}, Case{0x14000, 1'250'000'000}, Case{1, 15'258}, Case{0, 0}}) {
    // The reference is built backwards from the result: arrival - reference - delay gives
    // rtt_units. 0x14000 / 65536 is 1.25 s, and a single unit is 15258.79 ns, cut to 15258.
    const auto rtt = rtt_from_report(now, arrival - delay - c.rtt_units, delay);
    ASSERT_TRUE(rtt.has_value()) << c.rtt_units;
    EXPECT_EQ(rtt->count(), c.rtt_ns) << c.rtt_units;
  }
  // Without the rule for a zero delay this reference would give half a second.
  EXPECT_EQ(rtt_from_report(now, arrival - 0x8000, 0), std::nullopt);         // no delay: no report seen yet
  EXPECT_EQ(rtt_from_report(now, arrival - delay + 1, delay), std::nullopt);  // reference after the arrival
  EXPECT_EQ(rtt_from_report(now, 0, arrival + 1), std::nullopt);              // delay longer than the clock
}

}  // namespace
}  // namespace telvo::media
