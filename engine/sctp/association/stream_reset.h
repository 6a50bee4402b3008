#pragma once
// The records that stream reset (RFC 6525) and stream retirement keep beside
// the stream table: the outcome of an outgoing request, where a TSN lies
// among a retiring stream's generations, and a FORWARD-TSN skip kept for a
// later generation.
#include <cstdint>
#include <map>
#include <optional>

#include "engine/sctp/serial.h"

namespace telvo::sctp {

// How an outgoing reset request ended; `Denied` and `Error` are the outcome
// byte of a `ResetFailed` stream event.
enum class ResetOutcome : uint8_t { Denied = 0, Error = 1, Success = 2 };

// Where a TSN of one stream lies among the stream's boundaries (the last TSN
// of each older generation, and the last TSN of a pending peer reset).
struct BoundaryWindow {
  enum class Kind : uint8_t {
    Unbounded,  // no boundary: the stream has one generation
    After,      // after `lower`, the last boundary
    Between,    // after `lower` and not after `upper`
  };
  Kind kind = Kind::Unbounded;
  uint32_t lower = 0;
  uint32_t upper = 0;

  // Whether `tsn` lies in this window; every TSN lies in `Unbounded`.
  bool contains(uint32_t tsn) const {
    switch (kind) {
      case Kind::Unbounded: return true;
      case Kind::After: return serial_after(tsn, lower);
      case Kind::Between: return serial_after(tsn, lower) && !serial_after(tsn, upper);
    }
    return false;
  }
  friend bool operator==(const BoundaryWindow&, const BoundaryWindow&) = default;
};

// A FORWARD-TSN skip for a generation of a stream whose chunks still wait in
// the held table. It applies once the stream's first boundary equals
// `epoch` (both none: once the stream retires its last boundary).
struct DeferredSkip {
  std::optional<uint32_t> epoch;
  bool unordered = false;
  uint16_t ssn = 0;  // ordered skips: the last SSN given up
  uint32_t tsn = 0;  // the new cumulative TSN of the skip
  friend bool operator==(const DeferredSkip&, const DeferredSkip&) = default;
};

// Per-stream counters whose entry goes when its count falls to 0.
using StreamCounts = std::map<uint16_t, uint64_t>;

inline void count_up(StreamCounts& counts, uint16_t id, uint64_t by = 1) {
  if (by != 0) counts[id] += by;
}

// Lowers the count of `id`; false (and nothing changes) when it has none.
inline bool count_down(StreamCounts& counts, uint16_t id) {
  auto it = counts.find(id);
  if (it == counts.end()) return false;
  if (--it->second == 0) counts.erase(it);
  return true;
}

}  // namespace telvo::sctp
