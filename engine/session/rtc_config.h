#pragma once
// The settings an engine session is built from. A default-constructed
// configuration is complete: every missing item (ICE credentials, the DTLS
// certificate, the crypto providers) is generated when the `Rtc` is built.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/common/crypto.h"
#include "engine/common/random.h"
#include "engine/common/time.h"
#include "engine/media/session/media_config.h"
#include "engine/session/ice/ice_agent.h"

namespace telvo::rtc {

struct RtcConfig {
  // None: a 16-character ufrag and a 22-character password are drawn.
  std::optional<IceCreds> local_ice_credentials;
  bool ice_lite = false;
  // Check the peer's DTLS certificate against the answer's a=fingerprint.
  bool fingerprint_verification = true;
  // STUN retransmission of the connectivity checks; none: 250 ms, 3 s, 9.
  std::optional<Duration> stun_initial_rto;
  std::optional<Duration> stun_max_rto;
  std::optional<uint32_t> stun_max_retransmits;
  // None: the DTLS provider generates one. The private key is wiped when
  // the configuration (or the copy the build takes) is released.
  std::optional<DtlsIdentity> dtls_cert;
  // None: the built-in OpenSSL-backed set.
  std::shared_ptr<const CryptoProvider> crypto;
  DtlsVersionChoice dtls_version = DtlsVersionChoice::Dtls12;
  // The largest DTLS datagram; SCTP packets carry at most this less 88 bytes.
  size_t dtls_mtu = 1150;
  // The a=max-message-size the offer announces and the association accepts.
  uint32_t sctp_max_message_size = 262144;
  // Start the association from INIT chunks exchanged in the SDP
  // (a=sctp-init) instead of the handshake after DTLS.
  bool snap = false;
  // How many bytes the channels may hold buffered in the association.
  uint64_t sctp_send_buffer = 524288;
  // The codec list, the header-extension map and the media session's
  // settings (MTU, report intervals, buffers, initial bitrate).
  media::MediaConfig media;
  // Bandwidth-estimate events compare the mean of the estimator's recent
  // samples rather than the newest one.
  bool estimate_change_mean = true;
  // How often a statistics snapshot is taken; none: never.
  std::optional<Duration> stats_interval = std::chrono::seconds(1);
  // The source of ICE credentials, the tie-breaker, transaction ids and the
  // association's tags and cookies. None: the operating system's source.
  // Tests pass a seeded one; production must not.
  std::shared_ptr<RandomSource> random;
};

}  // namespace telvo::rtc
