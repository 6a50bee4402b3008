#include "engine/sctp/packet/packet.h"

#include <array>
#include <cstring>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/common/fatal.h"
#include "engine/sctp/chunks/chunk_abort.h"
#include "engine/sctp/chunks/chunk_cookie_ack.h"
#include "engine/sctp/chunks/chunk_cookie_echo.h"
#include "engine/sctp/chunks/chunk_error.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/chunks/chunk_heartbeat.h"
#include "engine/sctp/chunks/chunk_iforward_tsn.h"
#include "engine/sctp/chunks/chunk_init.h"
#include "engine/sctp/chunks/chunk_payload_data.h"
#include "engine/sctp/chunks/chunk_reconfig.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "engine/sctp/chunks/chunk_shutdown.h"
#include "engine/sctp/chunks/chunk_shutdown_ack.h"
#include "engine/sctp/chunks/chunk_shutdown_complete.h"
#include "engine/sctp/packet/crc32c.h"

namespace telvo::sctp {
namespace {

constexpr size_t kChecksumOffset = 8;

template <class Record>
SctpResult<ChunkPtr> boxed(SctpResult<Record> record) {
  if (!record) return std::unexpected(record.error());
  return std::make_unique<Record>(std::move(*record));
}

// The decoder for the chunk that starts `raw`, chosen by its type byte. The
// two high-order type bits (RFC 4960 section 3.2) are not honoured: a type
// without a decoder rejects the packet.
SctpResult<ChunkPtr> unmarshal_chunk(const SharedBytes& raw, ChunkType type) {
  switch (type) {
    case ChunkType::PayloadData: return boxed(ChunkPayloadData::unmarshal(raw));
    case ChunkType::Init:
    case ChunkType::InitAck: return boxed(ChunkInit::unmarshal(raw));
    case ChunkType::Sack: return boxed(ChunkSelectiveAck::unmarshal(raw));
    case ChunkType::Heartbeat: return boxed(ChunkHeartbeat::unmarshal(raw));
    case ChunkType::Abort: return boxed(ChunkAbort::unmarshal(raw));
    case ChunkType::Shutdown: return boxed(ChunkShutdown::unmarshal(raw));
    case ChunkType::ShutdownAck: return boxed(ChunkShutdownAck::unmarshal(raw));
    case ChunkType::Error: return boxed(ChunkError::unmarshal(raw));
    case ChunkType::CookieEcho: return boxed(ChunkCookieEcho::unmarshal(raw));
    case ChunkType::CookieAck: return boxed(ChunkCookieAck::unmarshal(raw));
    case ChunkType::ShutdownComplete: return boxed(ChunkShutdownComplete::unmarshal(raw));
    case ChunkType::Reconfig: return boxed(ChunkReconfig::unmarshal(raw));
    case ChunkType::ForwardTsn: return boxed(ChunkForwardTsn::unmarshal(raw));
    case ChunkType::IForwardTsn: return boxed(ChunkIForwardTsn::unmarshal(raw));
    default: return fail(SctpError::ErrUnmarshalUnknownChunkType);
  }
}

// The bytes of a slice, for reading. An empty slice may have no buffer at
// all; saying so here lets the compiler see that every read below is of a
// real buffer.
std::span<const uint8_t> readable(const SharedBytes& b) {
  if (b.data() == nullptr) return {};
  return b.span();
}

uint32_t load_le32(std::span<const uint8_t> b) {
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

}  // namespace

uint32_t packet_checksum(std::span<const uint8_t> packet) {
  static constexpr std::array<uint8_t, 4> kZeros{};
  uint32_t crc = crc32c(packet.first(kChecksumOffset));
  crc = crc32c_extend(crc, kZeros);
  return crc32c_extend(crc, packet.subspan(kPacketHeaderSize));
}

namespace {

uint8_t* put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

uint8_t* put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  return p + 4;
}

void store_checksum(std::vector<uint8_t>& out) {
  const uint32_t crc = packet_checksum(out);
  for (size_t i = 0; i < 4; ++i) out[kChecksumOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace

SctpResult<std::vector<uint8_t>> Packet::marshal() const {
  // The whole datagram in one allocation: growing it chunk by chunk copied
  // the payload again at every doubling.
  size_t total = kPacketHeaderSize;
  for (const auto& chunk : chunks) {
    const size_t length = 4 + chunk->value_length();
    total += length + padding_of(length);
  }
  std::vector<uint8_t> out;
  out.reserve(total);
  ByteWriter w(out);
  w.u16(source_port);
  w.u16(destination_port);
  w.u32(verification_tag);
  w.zeros(4);
  for (const auto& chunk : chunks) {
    if (auto written = chunk->marshal_to(out); !written) return std::unexpected(written.error());
    w.pad_to(4);
  }
  store_checksum(out);
  return out;
}

SctpResult<std::vector<uint8_t>> marshal_data_packet(uint16_t source_port, uint16_t destination_port,
                                                     uint32_t verification_tag,
                                                     std::span<const ChunkPayloadData* const> chunks) {
  // The bytes Packet::marshal gives, written in place into a zeroed datagram
  // (checksum and padding stay zero): DATA is every packet of a transfer,
  // and appending its fields one byte at a time weighed on it.
  size_t total = kPacketHeaderSize;
  for (const auto* chunk : chunks) {
    if (chunk->value_length() > kMaxChunkValueLength) return fail(SctpError::ErrInvalidChunkSize);
    const size_t length = 4 + chunk->value_length();
    total += length + padding_of(length);
  }
  std::vector<uint8_t> out(total);
  // Never null (the header alone is twelve bytes); saying so spares the
  // compiler's null-pointer analysis a path that does not exist.
  uint8_t* p = out.data();
  if (p == nullptr) fatal("SCTP packet buffer");
  p = put_be16(p, source_port);
  p = put_be16(p, destination_port);
  p = put_be32(p, verification_tag);
  p += 4;
  for (const auto* chunk : chunks) {
    const size_t length = 4 + chunk->value_length();
    *p++ = static_cast<uint8_t>(ChunkType::PayloadData);
    *p++ = chunk->flags();
    p = put_be16(p, static_cast<uint16_t>(length));
    p = put_be32(p, chunk->tsn);
    p = put_be16(p, chunk->stream_identifier);
    p = put_be16(p, chunk->stream_sequence_number);
    p = put_be32(p, static_cast<uint32_t>(chunk->payload_type));
    if (!chunk->user_data.empty()) std::memcpy(p, chunk->user_data.data(), chunk->user_data.size());
    p += chunk->user_data.size() + padding_of(length);
  }
  store_checksum(out);
  return out;
}

namespace {

// Walks the chunks of a preview's `chunk_bytes`, handing each one (its bytes
// to the end of the packet, and its type) to `take`, which decodes it and
// returns false to stop the walk early. Steps by the length read from the
// wire, not by what a record kept, so that bytes inside a chunk's value are
// never read as another chunk; the decoder has validated this length.
template <class Take>
SctpResult<bool> walk_chunks(const SharedBytes& chunk_bytes, Take take) {
  size_t offset = 0;
  do {
    if (offset + 4 > chunk_bytes.size()) return fail(SctpError::ErrParseSctpChunkNotEnoughData);
    const SharedBytes rest = chunk_bytes.slice(offset, chunk_bytes.size() - offset);
    ByteReader head(readable(rest));
    const auto type = head.u8();
    head.skip(1);
    const auto length = head.u16();
    if (!length) return fail(SctpError::ErrParseSctpChunkNotEnoughData);
    auto taken = take(rest, static_cast<ChunkType>(*type));
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return false;
    offset += *length + padding_of(*length);
  } while (offset != chunk_bytes.size());
  return true;
}

}  // namespace

SctpResult<std::vector<ChunkPtr>> Packet::unmarshal_chunks(const SharedBytes& chunk_bytes) {
  std::vector<ChunkPtr> chunks;
  auto walked = walk_chunks(chunk_bytes, [&](const SharedBytes& rest, ChunkType type) -> SctpResult<bool> {
    auto chunk = unmarshal_chunk(rest, type);
    if (!chunk) return std::unexpected(chunk.error());
    chunks.push_back(std::move(*chunk));
    return true;
  });
  if (!walked) return std::unexpected(walked.error());
  return chunks;
}

SctpResult<bool> Packet::unmarshal_data_chunks(const SharedBytes& chunk_bytes, std::vector<ChunkPayloadData>& out) {
  out.clear();
  return walk_chunks(chunk_bytes, [&](const SharedBytes& rest, ChunkType type) -> SctpResult<bool> {
    if (type != ChunkType::PayloadData) return false;
    auto chunk = ChunkPayloadData::unmarshal(rest);
    if (!chunk) return std::unexpected(chunk.error());
    out.push_back(std::move(*chunk));
    return true;
  });
}

SctpResult<void> Packet::check_ports(uint16_t source_port, uint16_t destination_port) {
  if (source_port == 0) return fail(SctpError::ErrSctpPacketSourcePortZero);
  if (destination_port == 0) return fail(SctpError::ErrSctpPacketDestinationPortZero);
  return {};
}

SctpResult<void> Packet::check() const {
  if (auto ports = check_ports(source_port, destination_port); !ports) return ports;
  for (const auto& chunk : chunks) {
    const auto* init = chunk->as_any<ChunkInit>();
    if (!init || init->is_ack) continue;
    // RFC 4960 section 6.10 and 8.5.1: an INIT is never bundled and always
    // travels with verification tag 0.
    if (chunks.size() > 1) return fail(SctpError::ErrInitChunkBundled);
    if (verification_tag != 0) return fail(SctpError::ErrInitChunkVerifyTagNotZero);
  }
  return {};
}

SctpResult<PacketPreview> PacketPreview::unmarshal(const SharedBytes& datagram) {
  const auto bytes = readable(datagram);
  if (bytes.size() < kPacketHeaderSize) return fail(SctpError::ErrPacketRawTooSmall);
  ByteReader r(bytes);
  PacketPreview out;
  out.source_port = *r.u16();
  out.destination_port = *r.u16();
  out.verification_tag = *r.u32();
  const uint32_t stored = load_le32(bytes.subspan(kChecksumOffset, 4));
  if (packet_checksum(bytes) != stored) return fail(SctpError::ErrChecksumMismatch);
  out.chunk_bytes = datagram.slice(kPacketHeaderSize, datagram.size() - kPacketHeaderSize);
  if (out.chunk_bytes.size() < 4) return fail(SctpError::ErrParseSctpChunkNotEnoughData);
  auto header = ChunkHeader::unmarshal(out.chunk_bytes);
  if (!header) return std::unexpected(header.error());
  out.first_chunk_type = header->typ;
  if (header->typ == ChunkType::Init || header->typ == ChunkType::InitAck) {
    if (header->value_length < 4) return fail(SctpError::ErrChunkValueNotLongEnough);
    out.initiate_tag = load_be32(bytes.subspan<kPacketHeaderSize + 4, 4>());
  } else if (header->typ == ChunkType::CookieEcho) {
    out.cookie = out.chunk_bytes.slice(4, header->value_length);
  }
  return out;
}

}  // namespace telvo::sctp
