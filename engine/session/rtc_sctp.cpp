/*
 * Starts the session's single SCTP association and feeds it. `start_sctp` either connects at once
 * and fills `slot`, or only records the server role; `sctp_intake` then fills `slot` when a packet
 * from DTLS makes the endpoint create an association. Nothing here sends: the output loop later
 * collects the endpoint's replies and the association's packets.
 */
#include "engine/session/rtc_sctp.h"

#include "engine/session/rtc.h"

namespace telvo::rtc {

RtcSctp::RtcSctp(uint32_t max_payload_size, uint32_t max_message_size, uint64_t send_capacity_bytes,
                 std::shared_ptr<RandomSource> random)
    : endpoint(sctp::EndpointConfig{std::move(random), &sctp::RandomAidGenerator::new_boxed, max_payload_size},
               sctp::ServerConfig{sctp::TransportConfig::make(max_message_size), 100000}),
      local_max_message_size(max_message_size),
      send_capacity(send_capacity_bytes) {}

SocketAddr RtcSctp::placeholder_remote() { return SocketAddr(IpAddr::v4({127, 0, 0, 1}), 5000); }

// Clearing the handle keeps a second call from removing twice and makes the lookup in
// `sctp_intake` miss, while `slot` stays filled and `association()` still returns the record.
void RtcSctp::unroute() {
  if (slot && slot->handle) endpoint.remove_association(*slot->handle);
  if (slot) slot->handle.reset();
}

SctpRateSample RtcSctp::rate_sample(Instant at) const {
  const auto* a = association();
  if (a == nullptr) return {};
  // Without a pacer (switched off, or no round-trip sample yet) the
  // association leaves the rate fields 0 itself.
  const sctp::SctpRateSample s = a->rate_sample(at);
  return SctpRateSample{s.pending_bytes, s.pacing_kbps, s.delivery_kbps, s.min_rtt_ms, s.queue_delay_ms};
}

void Rtc::sctp_intake(std::vector<uint8_t> packet) {
  const SharedBytes bytes(std::move(packet));
  auto lookup = [this](sctp::AssociationHandle handle) -> sctp::Association* {
    return sctp_.slot && sctp_.slot->handle == handle ? &sctp_.slot->association : nullptr;
  };
  auto result = sctp_.endpoint.handle_datagram(last_now_, RtcSctp::placeholder_remote(), bytes, lookup);
  if (!result || !result->created) return;
  // An unrouted association still fills `slot`, so a peer cannot open a new one after the first
  // has ended.
  if (sctp_.slot) {
    // One association per session: a second one is discarded.
    sctp_.endpoint.remove_association(result->handle);
    return;
  }
  sctp_.slot.emplace(RtcSctp::Slot{result->handle, std::move(*result->created), sctp_.remote_max_message_size});
}

std::expected<void, RtcError> Rtc::start_sctp(bool client, std::optional<SnapSettings> snap,
                                              std::optional<uint32_t> remote_max_message_size) {
  // A repeated call changes nothing, not even the message size limit; an error below leaves
  // `start` at `NotStarted`, so a later call tries again.
  if (sctp_.started()) return {};
  sctp_.client = client;
  sctp_.now = last_now_;
  if (remote_max_message_size) sctp_.remote_max_message_size = *remote_max_message_size;
  // SNAP connects in either role, since both INIT chunks are exchanged beforehand; only a plain
  // server waits for the peer.
  if (!snap && !client) {
    sctp_.start = SctpStartState::Server;
    return {};
  }
  sctp::ClientConfig connect{sctp::TransportConfig::make(sctp_.local_max_message_size), std::nullopt, std::nullopt};
  if (snap) {
    if (!snap->local_init || !snap->remote_init) {
      return std::unexpected(RtcError::sctp(sctp::SctpError::other("SNAP requires both local and remote SCTP INIT chunks")));
    }
    connect.local_token = std::move(snap->local_init);
    connect.remote_token = std::move(snap->remote_init);
  }
  auto made = sctp_.endpoint.connect(connect, RtcSctp::placeholder_remote(), last_now_);
  if (!made) return std::unexpected(RtcError::sctp(sctp::SctpError::other(made.error().to_string())));
  sctp_.slot.reset();
  sctp_.slot.emplace(RtcSctp::Slot{made->handle, std::move(made->association), sctp_.remote_max_message_size});
  sctp_.start = snap ? SctpStartState::Snap : SctpStartState::Client;
  return {};
}

// A count reported before there is an association is dropped, not kept for a later one.
void Rtc::hold_received(uint32_t bytes) {
  sctp::Association* association = sctp_.association();
  if (association == nullptr) return;
  association->set_application_held(bytes);
  mark_both_dirty();
}

}  // namespace telvo::rtc
