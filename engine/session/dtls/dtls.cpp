/*
 * Holds a DTLS instance idle until `decide_role` sets `active_`, then passes timer steps,
 * datagrams and application bytes through to it. The handshake limit is shared by three methods:
 * `decide_role` sets it, `handle_timeout` enforces it and `poll_output` lifts it. The caller
 * therefore has to keep polling output, because the limit ends only when `Connected` is polled.
 */
#include "engine/session/dtls/dtls.h"

#include "engine/common/fatal.h"
#include "engine/session/dtls/fingerprint.h"

namespace telvo::rtc {

Dtls::Dtls(std::unique_ptr<DtlsInstance> instance, sdp::Fingerprint local_fingerprint)
    : instance_(std::move(instance)), local_fingerprint_(std::move(local_fingerprint)) {}

std::expected<void, DtlsError> Dtls::decide_role(std::optional<sdp::Setup> answer_setup, Instant now) {
  if (active_) return {};
  // An absent setup value compares unequal to `Passive`, so it selects the server role.
  bool active = answer_setup == sdp::Setup::Passive;
  active_ = active;
  handshake_deadline_ = now + kDtlsHandshakeLimit;
  instance_->set_active(active);
  // `active_` has to be set before this call, or `handle_timeout` would return without reaching
  // the instance.
  if (auto timed = handle_timeout(now); !timed) return timed;
  if (active) (void)handle_receive({});
  return {};
}

void Dtls::set_remote_fingerprint(sdp::Fingerprint fingerprint) {
  // The first value stays, so a later description cannot change what the peer's certificate is
  // checked against.
  if (!remote_fingerprint_) remote_fingerprint_ = std::move(fingerprint);
}

std::expected<void, DtlsError> Dtls::handle_timeout(Instant now) {
  if (!active_) return {};
  // The limit itself counts as expired: a role decided at 5 s fails on a step at 45 s, before the
  // instance sees that step.
  if (handshake_deadline_ && now >= *handshake_deadline_) {
    return std::unexpected(DtlsError::engine("handshake not complete after 40 s"));
  }
  if (auto r = instance_->handle_timeout(now); !r) return std::unexpected(DtlsError::engine(r.error()));
  return {};
}

std::expected<void, DtlsError> Dtls::handle_receive(std::span<const uint8_t> datagram) {
  if (!active_) return {};
  if (auto r = instance_->handle_packet(datagram); !r) return std::unexpected(DtlsError::engine(r.error()));
  return {};
}

std::expected<void, DtlsError> Dtls::send_application_data(std::span<const uint8_t> bytes) {
  if (!active_) return std::unexpected(DtlsError::handshake_pending());
  auto taken = instance_->send_application_data(bytes);
  if (!taken) return std::unexpected(DtlsError::engine(taken.error()));
  // A count below the full size is reported as "would block", not as a partial write. Empty input
  // passes, since 0 is not below 0.
  if (*taken < bytes.size()) return std::unexpected(DtlsError::handshake_pending());
  return {};
}

std::optional<DtlsOutput> Dtls::poll_output(std::span<uint8_t> buffer) {
  if (!active_) return std::nullopt;
  DtlsOutput out = instance_->poll_output(buffer);
  if (std::holds_alternative<DtlsOutput::Connected>(out.value)) handshake_deadline_.reset();
  // With the limit at 45 s, an instance timeout of 60 s is returned as 45 s, so that the caller
  // wakes in time for `handle_timeout` to end a stuck handshake. After `Connected` the instance's
  // own time stands.
  if (auto* timeout = std::get_if<DtlsOutput::Timeout>(&out.value); timeout && handshake_deadline_) {
    timeout->at = std::min(timeout->at, *handshake_deadline_);
  }
  return out;
}

std::optional<std::vector<uint8_t>> Dtls::take_datagram() {
  if (!active_) return std::nullopt;
  return instance_->take_datagram();
}

std::expected<void, std::string> Dtls::check_peer_cert(std::span<const uint8_t> peer_certificate_der, bool verify,
                                                       const CryptoProvider& crypto) const {
  return check_peer_certificate(peer_certificate_der, remote_fingerprint_, verify, crypto);
}

bool Dtls::transmit_uses_client_keys() const {
  // Without this stop, reading the empty optional would be undefined and the SRTP key directions
  // could be mixed up.
  fatal_unless(active_.has_value(), "DTLS must be inited by now");
  return *active_;
}

}  // namespace telvo::rtc
