#pragma once
// The states, events and timers of an association (RFC 4960 section 4).
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/common/time.h"
#include "engine/sctp/error.h"

namespace telvo::sctp {

// Where an association stands in its life.
enum class AssociationState : uint8_t {
  Closed = 0,           // new record (server side answering INITs) and the final state
  CookieWait = 1,       // client: INIT sent, waiting for INIT-ACK
  CookieEchoed = 2,     // client: COOKIE-ECHO sent, waiting for COOKIE-ACK
  Established = 3,      // data may flow
  ShutdownAckSent = 4,  // SHUTDOWN-ACK due or sent, waiting for SHUTDOWN-COMPLETE
  ShutdownPending = 5,  // local shutdown requested, DATA still in flight
  ShutdownReceived = 6, // peer's SHUTDOWN received, DATA still in flight
  ShutdownSent = 7,     // SHUTDOWN due or sent, waiting for SHUTDOWN-ACK
};

// "Closed", "CookieWait", ...
std::string to_string(AssociationState state);

// Which side opened the association; copied into each stream entry.
enum class Side : uint8_t { Client = 0, Server = 1 };

// Why an association ended.
enum class CloseReason : uint8_t {
  Ended,          // every close made by packet intake or a completed shutdown
  OutOfResource,  // the association aborted itself on an exhausted receive buffer
};

// The kinds of notification that leave an association, by their numbers.
enum class AssociationEventKind : uint16_t {
  Connected = 0,
  Failed = 1,
  Terminated = 2,
  Stream = 3,
  StreamRemoved = 4,
  DataReceived = 5,
};

// The kinds of per-stream notification, by their numbers.
enum class StreamEventKind : uint8_t {
  Accepted = 0,  // the peer opened the stream by sending on it
  Readable = 1,  // a message waits to be read
  Removed = 3,
  ResetDone = 4,
  ResetFailed = 5,
  BufferedAmountLow = 8,  // the buffered amount fell to the low threshold
};

// A notification about one stream; `outcome` is used by `ResetFailed` only.
struct StreamEvent {
  StreamEventKind kind = StreamEventKind::Accepted;
  uint8_t outcome = 0;
  uint16_t stream_id = 0;
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// The counters of one stream entry, as `StreamRemoved` hands them over when
// the entry goes: the engine still counts the entry's last reads into them.
struct StreamStatistics {
  uint64_t generation = 0;
  uint64_t messages_sent = 0;
  uint64_t bytes_sent = 0;
  uint64_t messages_received = 0;
  uint64_t bytes_received = 0;
  uint16_t stream_id = 0;
  friend bool operator==(const StreamStatistics&, const StreamStatistics&) = default;
};

// One notification for the engine. `error` is set for `Failed`, `reason`
// for `Terminated`, `stream` for `Stream`, `removed` for `StreamRemoved`.
struct AssociationEvent {
  AssociationEventKind kind = AssociationEventKind::Connected;
  std::optional<SctpError> error;
  CloseReason reason = CloseReason::Ended;
  StreamEvent stream;
  StreamStatistics removed;

  static AssociationEvent connected() { return {}; }
  static AssociationEvent failed(SctpError e) { return {AssociationEventKind::Failed, std::move(e), {}, {}, {}}; }
  static AssociationEvent terminated(CloseReason r) {
    return {AssociationEventKind::Terminated, std::nullopt, r, {}, {}};
  }
  static AssociationEvent of_stream(StreamEventKind k, uint16_t id) {
    return {AssociationEventKind::Stream, std::nullopt, {}, {k, 0, id}, {}};
  }
  static AssociationEvent reset_failed(uint16_t id, uint8_t outcome) {
    return {AssociationEventKind::Stream, std::nullopt, {}, {StreamEventKind::ResetFailed, outcome, id}, {}};
  }
  static AssociationEvent stream_removed(StreamStatistics stats) {
    return {AssociationEventKind::StreamRemoved, std::nullopt, {}, {}, stats};
  }
  static AssociationEvent data_received() {
    return {AssociationEventKind::DataReceived, std::nullopt, {}, {}, {}};
  }
  bool is_stream(StreamEventKind k) const { return kind == AssociationEventKind::Stream && stream.kind == k; }

  friend bool operator==(const AssociationEvent&, const AssociationEvent&) = default;
};

// The six timer slots, in the order of every pass over them.
enum class TimerKind : uint8_t { T1Init = 0, T1Cookie, T2Shutdown, T3Rtx, Reconfig, Ack };
constexpr size_t kTimerCount = 6;

// One retransmission or delay timer: a deadline only, no thread.
struct AssociationTimer {
  std::optional<uint64_t> retransmit_limit;  // counted expiries that still re-arm; none = unlimited
  OptInstant deadline;                       // none = stopped
  uint64_t retransmit_count = 0;             // counted expiries since the last stop; drives back-off
  bool skip_next_count = false;              // the next expiry is neither counted nor limit-tested
};

using TimerTable = std::array<AssociationTimer, kTimerCount>;

}  // namespace telvo::sctp
