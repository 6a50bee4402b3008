// Decode of one received packet holding one 1062-byte DATA chunk: preview
// (with checksum), chunk cutting and packet rules, as the association runs
// them for every datagram.
#include <benchmark/benchmark.h>

#include "engine/sctp/chunks/chunk_payload_data.h"
#include "engine/sctp/packet/packet.h"

namespace {

using namespace telvo::sctp;

// One benchmark decodes a marshalled packet and the other marshals a prepared one, both with a
// 1062-byte payload. The bytes to decode are made here, outside the timed loop, with both fragment
// flags set so that the chunk is a whole message. Decoding runs in a fixed order: the preview
// yields chunk_bytes, these are cut into chunks, and a Packet rebuilt from both is checked.
std::vector<uint8_t> data_packet() {
  auto data = std::make_unique<ChunkPayloadData>();
  data->beginning_fragment = data->ending_fragment = true;
  data->tsn = 1000;
  data->stream_identifier = 1;
  data->payload_type = PayloadProtocolIdentifier::Binary;
  data->user_data = telvo::SharedBytes(std::vector<uint8_t>(1062, 0xA5));
  Packet packet{5000, 5000, 0x12345678, {}};
  packet.chunks.push_back(std::move(data));
  return *packet.marshal();
}

void BM_DecodeDataPacket(benchmark::State& state) {
  const telvo::SharedBytes datagram(data_packet());
  for (auto _ : state) {
    auto preview = PacketPreview::unmarshal(datagram);
    auto chunks = Packet::unmarshal_chunks(preview->chunk_bytes);
    Packet packet{preview->source_port, preview->destination_port, preview->verification_tag, std::move(*chunks)};
    benchmark::DoNotOptimize(packet.check());
    benchmark::DoNotOptimize(packet.chunks.front().get());
  }
}

void BM_EncodeDataPacket(benchmark::State& state) {
  auto data = std::make_unique<ChunkPayloadData>();
  // Only the payload is set; the other chunk fields keep their defaults.
  data->user_data = telvo::SharedBytes(std::vector<uint8_t>(1062, 0xA5));
  Packet packet{5000, 5000, 0x12345678, {}};
  packet.chunks.push_back(std::move(data));
  // The packet is reused, so the figure covers marshalling and releasing its result, not building
  // the chunk.
  for (auto _ : state) benchmark::DoNotOptimize(packet.marshal());
}

BENCHMARK(BM_DecodeDataPacket);
BENCHMARK(BM_EncodeDataPacket);

}  // namespace
