// Arbitrary datagrams through the SCTP packet reader: preview, chunk cutting
// and packet rules, every chunk's own check and text forms, and a re-marshal
// of whatever decodes, which must read back to the same chunks. The same
// bytes also go in as a SNAP token, which arrives from the peer's SDP.
#include <cstdint>
#include <vector>

#include "engine/common/fatal.h"
#include "engine/common/shared_bytes.h"
#include "engine/sctp/chunks/chunk_init.h"
#include "engine/sctp/packet/packet.h"

using telvo::SharedBytes;
using telvo::fatal_unless;
using namespace telvo::sctp;

namespace {

void snap_token(const uint8_t* data, size_t size) {
  auto init = ChunkInit::unmarshal(SharedBytes(std::vector<uint8_t>(data, data + size)));
  if (!init) return;
  (void)init->check();
  auto token = init->marshal();
  fatal_unless(token.has_value(), "a decoded token must marshal again");
  auto again = ChunkInit::unmarshal(SharedBytes(std::move(*token)));
  fatal_unless(again.has_value() && again->debug_string() == init->debug_string(),
               "a re-marshalled token must decode to the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  snap_token(data, size);
  // Let the fuzzer reach the chunk decoders without guessing checksums: the
  // first byte chooses whether the checksum is fixed up before reading.
  std::vector<uint8_t> bytes(data, data + size);
  if (!bytes.empty() && (bytes[0] & 1) && bytes.size() >= kPacketHeaderSize) {
    const uint32_t crc = packet_checksum(bytes);
    for (size_t i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(crc >> (8 * i));
  }
  const SharedBytes datagram(std::move(bytes));
  auto preview = PacketPreview::unmarshal(datagram);
  if (!preview) return 0;
  auto chunks = Packet::unmarshal_chunks(preview->chunk_bytes);
  if (!chunks) return 0;
  Packet packet{preview->source_port, preview->destination_port, preview->verification_tag, std::move(*chunks)};
  (void)packet.check();
  for (const auto& chunk : packet.chunks) {
    (void)chunk->check();
    (void)chunk->to_string();
    (void)chunk->debug_string();
  }
  auto written = packet.marshal();
  fatal_unless(written.has_value(), "a decoded packet must marshal again");
  auto again = PacketPreview::unmarshal(SharedBytes(*written));
  fatal_unless(again.has_value(), "a re-marshalled packet must preview");
  auto rechunked = Packet::unmarshal_chunks(again->chunk_bytes);
  fatal_unless(rechunked.has_value() && rechunked->size() == packet.chunks.size(),
               "a re-marshalled packet must decode to as many chunks");
  for (size_t i = 0; i < packet.chunks.size(); ++i)
    fatal_unless((*rechunked)[i]->debug_string() == packet.chunks[i]->debug_string(),
                 "a re-marshalled chunk must decode to the same record");
  return 0;
}
