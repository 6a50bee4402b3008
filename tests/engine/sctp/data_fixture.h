#pragma once
// Hand-made DATA and SACK chunks and a decoded gathering, for tests that
// drive one association's data path without a peer.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sctp/chunks/chunk_error.h"
#include "engine/sctp/chunks/chunk_forward_tsn.h"
#include "engine/sctp/chunks/chunk_selective_ack.h"
#include "tests/engine/sctp/association_fixture.h"

namespace telvo::sctp::testing {

// A DATA chunk from the peer (whose first TSN is 77) on `stream`.
inline ChunkPayloadData peer_data(uint32_t tsn, uint16_t stream, uint16_t ssn, bool begin = true, bool end = true,
                                  bool unordered = false, size_t size = 10) {
  ChunkPayloadData c;
  c.tsn = tsn;
  c.beginning_fragment = begin;
  c.ending_fragment = end;
  c.unordered = unordered;
  c.stream_identifier = stream;
  c.stream_sequence_number = ssn;
  c.payload_type = PayloadProtocolIdentifier::Binary;
  c.user_data = SharedBytes(std::vector<uint8_t>(size, static_cast<uint8_t>(tsn)));
  return c;
}

inline ChunkSelectiveAck sack_of(uint32_t cum, std::vector<GapAckBlock> blocks = {}, uint32_t a_rwnd = 131072) {
  ChunkSelectiveAck s;
  s.cumulative_tsn_ack = cum;
  s.advertised_receiver_window_credit = a_rwnd;
  s.gap_ack_blocks = std::move(blocks);
  return s;
}

inline ChunkForwardTsn forward_tsn(uint32_t cum, std::vector<ChunkForwardTsnStream> streams = {}) {
  ChunkForwardTsn f;
  f.new_cumulative_tsn = cum;
  f.streams = std::move(streams);
  return f;
}

// One gathering, decoded by chunk kind.
struct Gathering {
  size_t datagrams = 0;
  std::vector<ChunkPayloadData> data;
  std::vector<ChunkSelectiveAck> sacks;
  std::vector<ChunkForwardTsn> forward_tsns;
  std::vector<ChunkError> errors;
  std::vector<ChunkType> types;
};

inline Gathering gather_at(Association& a, Instant now) {
  Gathering g;
  auto out = a.gather_outbound(now);
  g.datagrams = out.size();
  for (const auto& bytes : out) {
    auto chunks = read_chunks(bytes);
    EXPECT_TRUE(chunks.has_value());
    if (!chunks) continue;
    for (const auto& c : *chunks) {
      g.types.push_back(c->type());
      if (const auto* d = c->as_any<ChunkPayloadData>()) g.data.push_back(*d);
      if (const auto* s = c->as_any<ChunkSelectiveAck>()) g.sacks.push_back(*s);
      if (const auto* f = c->as_any<ChunkForwardTsn>()) g.forward_tsns.push_back(*f);
      if (const auto* e = c->as_any<ChunkError>()) g.errors.push_back(*e);
    }
  }
  return g;
}

// The TSNs of the DATA chunks of a gathering, in order.
inline std::vector<uint32_t> tsns_of(const Gathering& g) {
  std::vector<uint32_t> out;
  for (const auto& d : g.data) out.push_back(d.tsn);
  return out;
}

}  // namespace telvo::sctp::testing
