#pragma once
// What a carrier's I/O thread and command paths tell its event forwarder.
#include <array>
#include <cstdint>
#include <string>
#include <variant>

#include "carrier/lanes/lane.h"
#include "engine/common/shared_bytes.h"

namespace telvo::carrier {

namespace event {

// The engine kept a new local candidate: its SDP attribute text (no "a=")
// and the carrier's media id.
struct Candidate {
  std::string candidate;
  std::string mid;
};
// Every STUN/TURN client is done or failed: no more local candidates.
struct CandidatesEnd {};
// All five lanes' channels are open.
struct Open {};
// A message arrived on a lane; the bytes are the engine's received slice.
struct Data {
  Lane lane;
  SharedBytes bytes;
};
// A lane's channel reported its buffered amount low and the queues have
// been drained: per lane, what waits in its queue plus what its channel
// still holds in the engine.
struct Buffered {
  std::array<uint64_t, kLaneCount> amounts;
};
// The engine selected a candidate pair, through a TURN relay or not.
struct Path {
  bool relay;
};
// The carrier closed, with the reason it closed for.
struct Closed {
  std::string reason;
};

}  // namespace event

// One message from a carrier's producers to its forwarder.
using CarrierEvent = std::variant<event::Candidate, event::CandidatesEnd, event::Open, event::Data, event::Buffered,
                                  event::Path, event::Closed>;

}  // namespace telvo::carrier
