#pragma once
// The glue between one engine session and its DTLS instance: it fixes the
// DTLS role once the remote answer is known, keeps the instance untouched
// until then, bounds the handshake to 40 s from its start, binds the peer's
// certificate to the remote fingerprint, and says which SRTP keys each
// direction uses.
#include <memory>
#include <optional>

#include "engine/common/crypto.h"
#include "engine/sdp/model.h"
#include "engine/session/dtls/dtls_error.h"

namespace telvo::rtc {

// How long a handshake may take, counted from the role decision (RFC 8842
// leaves it to the implementation; a stuck peer must not hold a session).
inline constexpr Duration kDtlsHandshakeLimit = std::chrono::seconds(40);

class Dtls {
 public:
  Dtls(std::unique_ptr<DtlsInstance> instance, sdp::Fingerprint local_fingerprint);

  // Decides the role from the answer's setup value, once: passive makes this
  // side the client; active, actpass or none the server. The instance then
  // gets a timer step at `now` (its error is returned) and a client an empty
  // datagram (its result ignored). Later calls change nothing.
  std::expected<void, DtlsError> decide_role(std::optional<sdp::Setup> answer_setup, Instant now);
  // None until the role is decided; true for the DTLS client.
  std::optional<bool> active() const { return active_; }

  // Stores the remote fingerprint the first time; later ones are ignored.
  void set_remote_fingerprint(sdp::Fingerprint fingerprint);
  const std::optional<sdp::Fingerprint>& remote_fingerprint() const { return remote_fingerprint_; }
  const sdp::Fingerprint& local_fingerprint() const { return local_fingerprint_; }

  // Before the role is decided these accept and ignore their input (timer,
  // datagram) or refuse it with "DTLS handshake pending" (outgoing bytes);
  // engine failures come back as "DTLS error: {}". An unfinished handshake
  // fails at the first timer step 40 s after the role was decided.
  std::expected<void, DtlsError> handle_timeout(Instant now);
  std::expected<void, DtlsError> handle_receive(std::span<const uint8_t> datagram);
  // "DTLS handshake pending" also while the instance takes nothing yet.
  std::expected<void, DtlsError> send_application_data(std::span<const uint8_t> bytes);

  // The instance's next output; none while the role is undecided. A
  // Timeout is brought forward to the handshake limit while that runs.
  std::optional<DtlsOutput> poll_output(std::span<uint8_t> buffer);
  // The instance's next datagram when it hands them over whole (see
  // DtlsInstance::take_datagram); none while the role is undecided.
  std::optional<std::vector<uint8_t>> take_datagram();

  // Checks a PeerCert output against the stored remote fingerprint; the
  // error is the RemoteSdp text (see check_peer_certificate).
  std::expected<void, std::string> check_peer_cert(std::span<const uint8_t> peer_certificate_der, bool verify,
                                                   const CryptoProvider& crypto) const;

  // The client-keys flag of each SRTP context (RFC 5764 section 4.2): a
  // DTLS client sends with the client write key and receives with the
  // server's, a server the other way round. Stops the process when the role
  // is not decided, which keying material cannot arrive before.
  bool transmit_uses_client_keys() const;
  bool receive_uses_client_keys() const { return !transmit_uses_client_keys(); }

  DtlsInstance& instance() { return *instance_; }

 private:
  std::unique_ptr<DtlsInstance> instance_;
  std::optional<bool> active_;
  sdp::Fingerprint local_fingerprint_;
  std::optional<sdp::Fingerprint> remote_fingerprint_;
  OptInstant handshake_deadline_;  // set at the role decision, cleared on Connected
};

}  // namespace telvo::rtc
