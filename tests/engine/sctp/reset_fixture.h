#pragma once
// RE-CONFIG chunks from the peer and a decoded view of what the association
// answers, for stream reset and retirement tests on one association.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sctp/chunks/chunk_reconfig.h"
#include "tests/engine/sctp/data_fixture.h"

namespace telvo::sctp::testing {

// The peer's first request sequence number: its initial TSN (77).
constexpr uint32_t kPeerRsn = 77;
// This side's first request sequence number: its initial TSN.
constexpr uint32_t kOurRsn = 1000;

inline ChunkReconfig reset_request(uint32_t rsn, uint32_t last_tsn, std::vector<uint16_t> ids,
                                   uint32_t response_rsn = kOurRsn - 1) {
  ParamOutgoingResetRequest r;
  r.reconfig_request_sequence_number = rsn;
  r.reconfig_response_sequence_number = response_rsn;
  r.sender_last_tsn = last_tsn;
  r.stream_identifiers = std::move(ids);
  ChunkReconfig c;
  c.param_a.emplace(std::move(r));
  return c;
}

inline ChunkReconfig reset_response(uint32_t rsn, ReconfigResult result) {
  ChunkReconfig c;
  c.param_a.emplace(ParamReconfigResponse(rsn, result));
  return c;
}

// The RE-CONFIG parameters of one gathering, in wire order; `order` spells
// it with R for a request and A for an answer.
struct Reconfigs {
  std::vector<ParamOutgoingResetRequest> requests;
  std::vector<ParamReconfigResponse> responses;
  std::string order;
  Gathering all;
};

inline Reconfigs reconfigs_at(Association& a, Instant now = kStart) {
  Reconfigs out;
  auto datagrams = a.gather_outbound(now);
  out.all.datagrams = datagrams.size();
  for (const auto& bytes : datagrams) {
    auto chunks = read_chunks(bytes);
    EXPECT_TRUE(chunks.has_value());
    if (!chunks) continue;
    for (const auto& c : *chunks) {
      out.all.types.push_back(c->type());
      if (const auto* d = c->as_any<ChunkPayloadData>()) out.all.data.push_back(*d);
      if (const auto* s = c->as_any<ChunkSelectiveAck>()) out.all.sacks.push_back(*s);
      const auto* reconfig = c->as_any<ChunkReconfig>();
      if (!reconfig) continue;
      for (const auto* slot : {&reconfig->param_a, &reconfig->param_b}) {
        if (!*slot) continue;
        if (const auto* r = (**slot)->as_any<ParamOutgoingResetRequest>()) {
          out.requests.push_back(*r);
          out.order += 'R';
        }
        if (const auto* p = (**slot)->as_any<ParamReconfigResponse>()) {
          out.responses.push_back(*p);
          out.order += 'A';
        }
      }
    }
  }
  return out;
}

// Every event `poll_event` gives now, as short words: "Removed 1",
// "StreamRemoved 1", "Data", ...
inline std::vector<std::string> take_events(Association& a) {
  std::vector<std::string> out;
  while (auto e = a.poll_event()) {
    switch (e->kind) {
      case AssociationEventKind::Stream: {
        static const char* const kNames[] = {"Accepted", "Readable", "?", "Removed", "ResetDone",
                                             "ResetFailed", "?", "?", "BufferedAmountLow"};
        std::string word = kNames[static_cast<size_t>(e->stream.kind)];
        if (e->stream.kind == StreamEventKind::ResetFailed) word += "(" + std::to_string(e->stream.outcome) + ")";
        out.push_back(word + " " + std::to_string(e->stream.stream_id));
        break;
      }
      case AssociationEventKind::StreamRemoved: out.push_back("StreamRemoved " + std::to_string(e->removed.stream_id)); break;
      case AssociationEventKind::DataReceived: out.push_back("Data"); break;
      case AssociationEventKind::Terminated: out.push_back("Terminated"); break;
      default: out.push_back("Other"); break;
    }
  }
  return out;
}

inline void feed_chunks(Association& a, std::initializer_list<ChunkPayloadData> chunks) {
  for (const auto& c : chunks) feed(a, packet_of(kPeerAid, c));
}

}  // namespace telvo::sctp::testing
