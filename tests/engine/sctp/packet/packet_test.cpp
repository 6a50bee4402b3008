/*
 * Drives the SCTP packet codec both ways: packets built in memory are marshalled and read back,
 * and hand-written chunk bytes are framed and decoded to a chunk count or an exact error. Reading
 * runs in stages: PacketPreview::unmarshal handles the header, the checksum and a look at the
 * first chunk, Packet::unmarshal_chunks turns the chunk bytes into records, and check() applies
 * the rules that concern the packet as a whole. A stage that fails ends the reading, so the error
 * kind tells which stage refused. The tests share no state.
 */
#include <gtest/gtest.h>

#include "tests/engine/sctp/test_chunks.h"

namespace telvo::sctp {
namespace {

using namespace testing;

// Chains the three reading stages and returns the first error met. The order matters: the chunks
// are cut from preview->chunk_bytes, which exists only once the preview has accepted the datagram,
// and check() needs the finished chunk list.
SctpResult<Packet> read_packet(const std::vector<uint8_t>& datagram) {
  auto preview = PacketPreview::unmarshal(SharedBytes(datagram));
  if (!preview) return std::unexpected(preview.error());
  auto chunks = Packet::unmarshal_chunks(preview->chunk_bytes);
  if (!chunks) return std::unexpected(chunks.error());
  Packet packet{preview->source_port, preview->destination_port, preview->verification_tag, std::move(*chunks)};
  if (auto checked = packet.check(); !checked) return std::unexpected(checked.error());
  return packet;
}

TEST(Packet, EveryChunkKindRoundTripsAloneAndBundled) {
  Packet bundle{5000, 5000, 9, {}};
  for (auto& chunk : every_decodable_chunk()) {
    SCOPED_TRACE(chunk->debug_string());
    // Taken before the chunk is moved away. Moving the pointer leaves the chunk itself in place,
    // so init can still be read at the end of the loop body.
    const auto* init = chunk->as_any<ChunkInit>();
    // INIT must travel with tag 0 or check() refuses it. INIT-ACK uses the same record with is_ack
    // set and takes 42 like the other chunks.
    Packet alone{5000, 5001, init && !init->is_ack ? 0u : 42u, {}};
    const std::string want = chunk->debug_string();
    alone.chunks.push_back(std::move(chunk));
    auto bytes = alone.marshal();
    ASSERT_TRUE(bytes.has_value());
    // Chunks are padded to four bytes on the wire, the last one included.
    EXPECT_EQ(bytes->size() % 4, 0u);
    auto back = read_packet(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().to_string();
    EXPECT_EQ(back->source_port, 5000);
    EXPECT_EQ(back->destination_port, 5001);
    EXPECT_EQ(back->verification_tag, alone.verification_tag);
    ASSERT_EQ(back->chunks.size(), 1u);
    EXPECT_EQ(back->chunks[0]->debug_string(), want);
    EXPECT_TRUE(back->chunks[0]->check().has_value());
    // A plain INIT stays out of the bundle, because read_packet would refuse it with
    // ErrInitChunkBundled.
    if (!init || init->is_ack) bundle.chunks.push_back(std::move(alone.chunks[0]));
  }
  auto bytes = bundle.marshal();
  ASSERT_TRUE(bytes.has_value());
  auto back = read_packet(*bytes);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  ASSERT_EQ(back->chunks.size(), bundle.chunks.size());
  for (size_t i = 0; i < bundle.chunks.size(); ++i)
    EXPECT_EQ(back->chunks[i]->debug_string(), bundle.chunks[i]->debug_string());
}

TEST(Packet, CookieAckPacketIsTheKnownSixteenBytes) {
  Packet packet{5000, 5000, 1, {}};
  packet.chunks.push_back(std::make_unique<ChunkCookieAck>());
  // The fields in order: port 5000 (0x1388) twice, tag 1, four checksum bytes, then the chunk with
  // type 0B, flags 0 and length 4, which counts just its own header. That is 12 + 4 = 16 bytes.
  EXPECT_EQ(packet.marshal(), hex("13 88 13 88 00 00 00 01 C8 F9 C8 CD 0B 00 00 04"));
}

TEST(Packet, FramingEdges) {
  const auto cookie_ack = hex("0B 00 00 04");
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    std::optional<SctpError::Kind> error;  // none: accepted
    // Compared only for accepted datagrams; the error rows leave it at 0.
    size_t chunks = 0;
  };
  // A chunk's length counts its four header bytes but not its padding. 0A 00 00 05 AA therefore
  // has one value byte and needs three more bytes to reach 8; without them the packet ends too
  // early. Non-zero padding is refused at the end of the packet but tolerated between chunks. Four
  // trailing zeros are read as another chunk, whose length 0 is below the minimum of 4. Length 0C
  // asks for 12 bytes where 8 are left, which gives the not-enough-space error.
  const std::vector<Case> cases = {
      {"11 bytes", hex("13 88 13 88 00 00 00 01 00 00 00"), SctpError::ErrPacketRawTooSmall},
      {"header alone", packet_with({}), SctpError::ErrParseSctpChunkNotEnoughData},
      {"header and 1 byte", packet_with(hex("00")), SctpError::ErrParseSctpChunkNotEnoughData},
      {"header and 2 bytes", packet_with(hex("00 00")), SctpError::ErrParseSctpChunkNotEnoughData},
      {"header and 3 bytes", packet_with(hex("0B 00 00")), SctpError::ErrParseSctpChunkNotEnoughData},
      {"four trailing zeros", packet_with(concat(cookie_ack, hex("00 00 00 00"))),
       SctpError::ErrChunkHeaderInvalidLength},
      {"padding missing", packet_with(hex("0A 00 00 05 AA")), SctpError::ErrParseSctpChunkNotEnoughData},
      {"padding present", packet_with(hex("0A 00 00 05 AA 00 00 00")), std::nullopt, 1},
      {"padding non-zero", packet_with(hex("0A 00 00 05 AA 00 01 00")), SctpError::ErrChunkHeaderPaddingNonZero},
      {"non-zero padding between chunks", packet_with(concat(hex("0A 00 00 05 AA 01 02 03"), cookie_ack)),
       std::nullopt, 2},
      {"chunk length 3", packet_with(hex("0B 00 00 03")), SctpError::ErrChunkHeaderInvalidLength},
      {"second chunk length 3", packet_with(concat(cookie_ack, hex("0B 00 00 03"))),
       SctpError::ErrChunkHeaderInvalidLength},
      {"length runs past the end", packet_with(hex("0A 00 00 0C AA BB CC DD")),
       SctpError::ErrChunkHeaderNotEnoughSpace},
      {"second chunk runs past the end", packet_with(concat(cookie_ack, hex("0A 00 00 0C AA BB CC DD"))),
       SctpError::ErrChunkHeaderNotEnoughSpace},
      // A chunk's value is stepped over by its wire length, even where its
      // record keeps none of it: the bytes inside are never a further chunk.
      {"cookie-ack with a value holding a chunk", packet_with(hex("0B 00 00 08 0B 00 00 04")), std::nullopt, 1},
      {"shutdown-ack with a value holding junk", packet_with(concat(hex("08 00 00 08 FF 00 00 03"), cookie_ack)),
       std::nullopt, 2},
      {"shutdown-complete with a 1-byte value", packet_with(hex("0E 00 00 05 FF 00 00 00")), std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chunks = read_chunks(c.datagram);
    if (c.error) {
      // Must stop the test here: calling error() on a result that holds a value is undefined.
      ASSERT_FALSE(chunks.has_value());
      EXPECT_EQ(chunks.error(), SctpError(*c.error)) << chunks.error().debug_string();
    } else {
      ASSERT_TRUE(chunks.has_value()) << chunks.error().debug_string();
      EXPECT_EQ(chunks->size(), c.chunks);
    }
  }
}

// One unknown type costs the whole packet, wherever it stands: alone, after a valid chunk or
// before one. No partial list comes back. The top bits of the type make no difference, as 64 (01)
// and 255 (11) are refused like 5 (00).
TEST(Packet, UnknownChunkTypesRejectTheWholePacket) {
  for (uint8_t type : {5, 12, 13, 64, 255}) {
    // Widened to int because a uint8_t would be printed as a character.
    SCOPED_TRACE(int{type});
    const std::vector<uint8_t> unknown = {type, 0, 0, 4};
    for (const auto& area : {unknown, concat(hex("0B 00 00 04"), unknown), concat(unknown, hex("0B 00 00 04"))}) {
      auto chunks = read_chunks(packet_with(area));
      ASSERT_FALSE(chunks.has_value());
      EXPECT_EQ(chunks.error(), SctpError(SctpError::ErrUnmarshalUnknownChunkType));
    }
  }
}

// Flips each bit of a valid packet in turn, the checksum field included. All flips must give
// ErrChecksumMismatch, which also shows that the checksum is judged before any length or type is
// trusted: a flipped chunk length must not surface as a framing error.
TEST(Packet, AnyChangedBitOrByteOrderFailsTheChecksum) {
  Packet packet{5000, 5000, 0x11223344, {}};
  packet.chunks = every_decodable_chunk();
  // Depends on the sample list keeping its INIT at index 1; reordering that list breaks this line.
  packet.chunks.erase(packet.chunks.begin() + 1);  // the INIT would fail the packet rules
  auto bytes = packet.marshal();
  ASSERT_TRUE(bytes.has_value());
  // The unchanged bytes have to be accepted first, or the failures below would prove nothing.
  ASSERT_TRUE(read_chunks(*bytes).has_value());
  for (size_t bit = 0; bit < bytes->size() * 8; ++bit) {
    auto flipped = *bytes;
    // Bit 13, for example, is byte 1 with mask 0x20.
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    auto preview = PacketPreview::unmarshal(SharedBytes(flipped));
    ASSERT_FALSE(preview.has_value()) << "bit " << bit;
    ASSERT_EQ(preview.error(), SctpError(SctpError::ErrChecksumMismatch));
  }
  auto swapped = *bytes;
  // Bytes 8 to 11 hold the checksum. The two swaps reverse them, giving the right value in the
  // wrong byte order.
  std::swap(swapped[8], swapped[11]);
  std::swap(swapped[9], swapped[10]);
  auto preview = PacketPreview::unmarshal(SharedBytes(swapped));
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error(), SctpError(SctpError::ErrChecksumMismatch));
}

// The preview fills initiate_tag for an INIT and cookie for a COOKIE-ECHO, and leaves the other
// one empty, without decoding the chunks.
TEST(Packet, PreviewPeeksAtTheFirstChunk) {
  Packet init_packet{5000, 5000, 0, {}};
  init_packet.chunks.push_back(std::make_unique<ChunkInit>(sample_init(false)));
  auto preview = PacketPreview::unmarshal(SharedBytes(*init_packet.marshal()));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->first_chunk_type, ChunkType::Init);
  EXPECT_EQ(preview->initiate_tag, 0x01020304u);
  EXPECT_FALSE(preview->cookie.has_value());

  // Length 7 is the four header bytes plus three cookie bytes, followed by one padding byte. The
  // cookie must come out without the padding, while chunk_bytes keeps all 8 bytes.
  const auto echo = packet_with(hex("0A 00 00 07 01 02 03 00"));
  preview = PacketPreview::unmarshal(SharedBytes(echo));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(preview->first_chunk_type, ChunkType::CookieEcho);
  EXPECT_EQ(preview->cookie, shared_hex("01 02 03"));
  EXPECT_FALSE(preview->initiate_tag.has_value());
  EXPECT_EQ(preview->chunk_bytes.size(), 8u);

  // An unknown first chunk is for the association to refuse, not the preview.
  preview = PacketPreview::unmarshal(SharedBytes(packet_with(hex("40 00 00 04"))));
  ASSERT_TRUE(preview.has_value());
  EXPECT_EQ(static_cast<int>(preview->first_chunk_type), 64);

  // An INIT of length 6 has two value bytes, too few for the four-byte initiate tag, so here the
  // preview itself fails.
  preview = PacketPreview::unmarshal(SharedBytes(packet_with(hex("01 00 00 06 00 01 00 00"))));
  ASSERT_FALSE(preview.has_value());
  EXPECT_EQ(preview.error(), SctpError(SctpError::ErrChunkValueNotLongEnough));
}

// Decoding must not copy the payload. The address is compared as well as the size, since a copy
// would hold equal bytes and go unnoticed.
TEST(Packet, DataPayloadIsASliceOfTheDatagram) {
  Packet packet{5000, 5000, 3, {}};
  packet.chunks.push_back(std::make_unique<ChunkPayloadData>(sample_data(std::vector<uint8_t>(1062, 0x5A))));
  const SharedBytes datagram(*packet.marshal());
  auto preview = PacketPreview::unmarshal(datagram);
  ASSERT_TRUE(preview.has_value());
  auto chunks = Packet::unmarshal_chunks(preview->chunk_bytes);
  ASSERT_TRUE(chunks.has_value());
  const auto* data = (*chunks)[0]->as_any<ChunkPayloadData>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->user_data.data(), datagram.data() + kPacketHeaderSize + ChunkPayloadData::kHeaderSize);
  // 1062 is not a multiple of four, so this also shows that the padding is kept out of the slice.
  EXPECT_EQ(data->user_data.size(), 1062u);
}

// The send path writes DATA packets itself; they must be the bytes the
// general encoder gives, padding and flags included.
TEST(Packet, DataPacketWriterGivesTheGeneralEncodersBytes) {
  std::vector<ChunkPayloadData> data;
  // The sizes need 0, 3, 1, 0 and 3 padding bytes in turn, and the first has no payload at all.
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{1061}}) {
    auto chunk = sample_data(std::vector<uint8_t>(size, static_cast<uint8_t>(size)));
    chunk.tsn = 0xFEDCBA98u + static_cast<uint32_t>(size);
    // The flags follow from the size so that they vary between chunks: size 1 is unordered and a
    // beginning, size 3 unordered and an ending, size 4 an ending with immediate_sack.
    chunk.unordered = size % 2 == 1;
    chunk.beginning_fragment = size < 3;
    chunk.ending_fragment = size > 1;
    chunk.immediate_sack = size == 4;
    data.push_back(std::move(chunk));
  }
  Packet packet{5000, 5001, 0x01020304, {}};
  std::vector<const ChunkPayloadData*> views;
  // Pointers are taken only after data is complete, because growing the vector would move its
  // elements and leave them dangling.
  for (const auto& chunk : data) {
    packet.chunks.push_back(std::make_unique<ChunkPayloadData>(chunk));
    views.push_back(&chunk);
  }
  EXPECT_EQ(marshal_data_packet(5000, 5001, 0x01020304, views), packet.marshal());
  // Leaves just the chunk without payload, so a packet made of a bare DATA header is compared too.
  packet.chunks.resize(1);
  EXPECT_EQ(marshal_data_packet(5000, 5001, 0x01020304, std::span(views).first(1)), packet.marshal());
}

TEST(Packet, CheckRules) {
  auto make = [](uint16_t src, uint16_t dst, uint32_t tag, std::vector<ChunkPtr> chunks) {
    return Packet{src, dst, tag, std::move(chunks)};
  };
  // A braced vector would copy its elements, so one() and two() move the chunks in.
  auto one = [](ChunkPtr c) {
    std::vector<ChunkPtr> v;
    v.push_back(std::move(c));
    return v;
  };
  auto two = [](ChunkPtr a, ChunkPtr b) {
    std::vector<ChunkPtr> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
  };
  auto init = [] { return std::make_unique<ChunkInit>(sample_init(false)); };
  auto init_ack = [] { return std::make_unique<ChunkInit>(sample_init(true)); };
  auto ack = [] { return std::make_unique<ChunkCookieAck>(); };
  struct Case {
    const char* name;
    Packet packet;
    std::optional<SctpError::Kind> error;
  };
  // The first row fixes the order of the port checks: with both ports 0, the source is reported.
  // An INIT is refused beside another chunk in either position, while INIT-ACK may be bundled and
  // may carry a tag although it shares the INIT's record.
  Case cases[] = {
      {"both ports 0: source first", make(0, 0, 0, one(ack())), SctpError::ErrSctpPacketSourcePortZero},
      {"destination port 0", make(1, 0, 0, one(ack())), SctpError::ErrSctpPacketDestinationPortZero},
      {"INIT bundled", make(1, 1, 0, two(init(), ack())), SctpError::ErrInitChunkBundled},
      {"INIT bundled after another chunk", make(1, 1, 0, two(ack(), init())), SctpError::ErrInitChunkBundled},
      {"INIT with tag 5", make(1, 1, 5, one(init())), SctpError::ErrInitChunkVerifyTagNotZero},
      {"lone INIT with tag 0", make(1, 1, 0, one(init())), std::nullopt},
      {"INIT-ACK with a tag", make(1, 1, 5, one(init_ack())), std::nullopt},
      {"INIT-ACK bundled", make(1, 1, 5, two(init_ack(), ack())), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = c.packet.check();
    if (c.error) {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), SctpError(*c.error));
    } else {
      EXPECT_TRUE(checked.has_value());
    }
  }
}

// The COOKIE-ACK in front can be encoded, yet marshal() returns the second chunk's error and not a
// shortened packet.
TEST(Packet, ChunkThatCannotBeEncodedFailsThePacket) {
  Packet packet{1, 1, 1, {}};
  packet.chunks.push_back(std::make_unique<ChunkCookieAck>());
  packet.chunks.push_back(std::make_unique<ChunkHeartbeatAck>());
  auto bytes = packet.marshal();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), SctpError(SctpError::ErrHeartbeatAckParams));
}

TEST(ChunkTypeText, NamesAndUnknowns) {
  EXPECT_EQ(to_string(ChunkType::Ecne), "ECNE");
  // A number without a name is printed in decimal, so it can still be told from the log.
  EXPECT_EQ(to_string(static_cast<ChunkType>(12)), "Unknown ChunkType: 12");
  EXPECT_EQ(to_string(ChunkType::Reconfig), "RECONFIG");
  EXPECT_EQ(to_string(ChunkType::IForwardTsn), "I-FORWARD-TSN");
}

}  // namespace
}  // namespace telvo::sctp
