#pragma once
// The SCTP part of an engine session: one endpoint, made when the session is
// built, and at most one association, started once from the accepted answer.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/common/random.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/sctp/association/association.h"
#include "engine/sctp/endpoint.h"
#include "engine/session/rtc_output.h"

namespace telvo::rtc {

// How the association was started; it never goes back to `NotStarted`.
enum class SctpStartState : uint8_t {
  NotStarted = 0,
  Server = 1,  // waits for the peer's INIT
  Client = 2,  // INIT sent
  Snap = 3,    // made from both pre-exchanged INIT chunks
};

// The INIT chunks of an association started from the SDP (SNAP).
struct SnapSettings {
  std::optional<std::vector<uint8_t>> local_init;
  std::optional<std::vector<uint8_t>> remote_init;
  sctp::TransportConfigPtr transport;
};

struct RtcSctp {
  // `max_payload_size` is the DTLS MTU less 88 bytes.
  RtcSctp(uint32_t max_payload_size, uint32_t max_message_size, uint64_t send_capacity,
          std::shared_ptr<RandomSource> random);

  // The association and the handle the endpoint knows it by.
  struct Slot {
    std::optional<sctp::AssociationHandle> handle;  // none once unrouted
    sctp::Association association;
    uint32_t remote_max_message_size;
  };

  bool started() const { return start != SctpStartState::NotStarted; }
  sctp::Association* association() { return slot ? &slot->association : nullptr; }
  const sctp::Association* association() const { return slot ? &slot->association : nullptr; }

  // The association finished: the endpoint stops routing to it (the
  // record stays for its last events).
  void unroute();

  // The rate state of the association at `at` for the carrier's send path.
  SctpRateSample rate_sample(Instant at) const;

  // The address the endpoint is handed for the peer: DTLS carries the
  // association, so it is never used to send; any fixed value serves.
  static SocketAddr placeholder_remote();

  sctp::Endpoint endpoint;
  std::optional<Slot> slot;
  SctpStartState start = SctpStartState::NotStarted;
  bool client = false;        // this side is the DTLS (and so SCTP) client
  bool established = false;   // the association reported Connected
  Instant now;                // the latest instant of the timeout handling
  uint32_t local_max_message_size;
  uint32_t remote_max_message_size = 65536;
  std::optional<SnapSettings> snap;
  uint64_t send_capacity;
};

}  // namespace telvo::rtc
