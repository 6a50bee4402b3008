#pragma once
// The SCTP packet (RFC 4960 section 3): the 12-byte common header with its
// CRC-32C, then chunks padded to 4 bytes. Reading is in three steps:
// PacketPreview::unmarshal (header and checksum, for routing), then
// Packet::unmarshal_chunks and Packet::check inside the association.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/shared_bytes.h"
#include "engine/sctp/error.h"
#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

// The common header length.
constexpr size_t kPacketHeaderSize = 12;

// CRC-32C of a whole packet with its four checksum bytes taken as zero.
// The packet must hold at least the common header.
uint32_t packet_checksum(std::span<const uint8_t> packet);

struct ChunkPayloadData;

struct Packet {
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  uint32_t verification_tag = 0;  // 0 only on a packet that carries an INIT
  std::vector<ChunkPtr> chunks;

  // One datagram: header, each chunk padded to 4 bytes, checksum stored least
  // significant byte first. The first chunk that cannot be encoded fails the
  // whole packet.
  SctpResult<std::vector<uint8_t>> marshal() const;

  // Cuts a preview's `chunk_bytes` into chunk records. Every chunk's bytes and
  // payload stay slices of the datagram. One failing chunk fails the packet.
  static SctpResult<std::vector<ChunkPtr>> unmarshal_chunks(const SharedBytes& chunk_bytes);
  // The same for a packet of DATA chunks alone, into `out` (emptied first)
  // by value: false as soon as a chunk of another type shows, and the
  // packet is then to be cut by unmarshal_chunks. The error is the one
  // unmarshal_chunks gives.
  static SctpResult<bool> unmarshal_data_chunks(const SharedBytes& chunk_bytes, std::vector<ChunkPayloadData>& out);

  // Packet-wide rules: non-zero ports; an INIT alone and with tag 0.
  SctpResult<void> check() const;
  // The part of them that a packet without INIT has to meet.
  static SctpResult<void> check_ports(uint16_t source_port, uint16_t destination_port);
};

// The datagram Packet::marshal gives for a packet of these DATA chunks, made
// without boxing each chunk into a packet first (the send path's hot loop).
SctpResult<std::vector<uint8_t>> marshal_data_packet(uint16_t source_port, uint16_t destination_port,
                                                     uint32_t verification_tag,
                                                     std::span<const ChunkPayloadData* const> chunks);

// What the endpoint learns of a datagram before it knows the association.
struct PacketPreview {
  uint16_t source_port = 0;
  uint16_t destination_port = 0;
  uint32_t verification_tag = 0;
  ChunkType first_chunk_type = ChunkType::PayloadData;
  std::optional<uint32_t> initiate_tag;  // first chunk INIT or INIT-ACK
  std::optional<SharedBytes> cookie;     // first chunk COOKIE-ECHO: its value
  SharedBytes chunk_bytes;               // the datagram from offset 12

  // Reads the common header, verifies the checksum and peeks at the first chunk.
  static SctpResult<PacketPreview> unmarshal(const SharedBytes& datagram);
};

}  // namespace telvo::sctp
