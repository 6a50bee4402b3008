/*
 * Builds an engine session from its configuration and supplies the session's side of writing an
 * offer. The constructor settles the crypto provider and random source first, then makes the ICE
 * agent, DTLS glue, SCTP endpoint and media session from them. Changes collect in one pending
 * SdpApi, which create_offer takes and consumes; that object works through the sdp::OfferSession
 * overrides for credentials, candidates, the ICE role and the SNAP INIT. Calls that add candidates
 * mark both output and deadline dirty, so the caller must poll afterwards.
 */
#include "engine/session/rtc.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/sctp/chunks/chunk_init.h"
#include "engine/session/dtls/fingerprint.h"
#include "engine/session/ice/ice_credentials.h"
#include "platform/dtls/crypto_provider.h"

namespace telvo::rtc {

namespace {

// The ICE agent owns its source; this hands it the session's shared one.
class SharedRandom final : public RandomSource {
 public:
  explicit SharedRandom(std::shared_ptr<RandomSource> inner) : inner_(std::move(inner)) {}
  void fill(std::span<uint8_t> out) override { inner_->fill(out); }

 private:
  std::shared_ptr<RandomSource> inner_;
};

IceAgent make_ice_agent(const RtcConfig& config, const std::shared_ptr<RandomSource>& random,
                        const CryptoProvider& crypto) {
  IceAgentConfig ice;
  if (config.local_ice_credentials) {
    ice.local_credentials = *config.local_ice_credentials;
  } else {
    ice.local_credentials.ufrag = random_ice_ufrag(*random);
    ice.local_credentials.pass = random_ice_password(*random);
  }
  ice.ice_lite = config.ice_lite;
  // Each timing value is overridden only when configured; otherwise the StunTiming default stands.
  if (config.stun_initial_rto) ice.timing.initial_rto = *config.stun_initial_rto;
  if (config.stun_max_rto) ice.timing.max_rto = *config.stun_max_rto;
  if (config.stun_max_retransmits) ice.timing.max_retransmits = *config.stun_max_retransmits;
  ice.max_datagram_size = config.dtls_mtu;
  return IceAgent(std::move(ice), std::make_unique<SharedRandom>(random), crypto.sha1_hmac);
}

// The DTLS glue over a fresh instance. The identity (and so the private key)
// lives only for this call: the instance keeps its own copy inside OpenSSL.
Dtls make_dtls(const RtcConfig& config, const CryptoProvider& crypto, Instant now) {
  std::optional<DtlsIdentity> identity = config.dtls_cert;
  if (!identity) identity = crypto.dtls->generate_certificate();
  fatal_unless(identity.has_value(),
               "No DTLS certificate provided and the crypto provider cannot generate one. Either provide a "
               "certificate via RtcConfig::set_dtls_cert or use a crypto provider that supports certificate "
               "generation.");
  auto instance = crypto.dtls->new_dtls(*identity, now, config.dtls_version, config.dtls_mtu);
  fatal_unless(instance.has_value(), "DTLS to init without problem");
  // The fingerprint is computed from the same certificate the instance was given, so what the SDP
  // announces matches what the peer sees in the handshake.
  return Dtls(std::move(*instance), rtc::local_fingerprint(identity->certificate_der, crypto));
}

// Leaves 88 bytes of the MTU to the layers around the payload: 1200 gives 1112. An MTU of 88 or
// less gives 0, since the unsigned subtraction would wrap.
uint32_t sctp_payload_size(size_t mtu) { return mtu > 88 ? static_cast<uint32_t>(mtu - 88) : 0; }

}  // namespace

// Members are initialized in the order rtc.h declares them, whatever the order of this list.
// `crypto_` and `random_` must stay declared before the parts built from them. Moving
// `config.media` out is fine for the later reads because they use other fields of `config`.
Rtc::Rtc(RtcConfig config, Instant now)
    : crypto_(config.crypto ? config.crypto : dtls::make_crypto_provider()),
      random_(config.random ? config.random : std::make_shared<OsRandom>()),
      fingerprint_verification_(config.fingerprint_verification),
      snap_enabled_(config.snap),
      ice_(make_ice_agent(config, random_, *crypto_)),
      dtls_(make_dtls(config, *crypto_, now)),
      sctp_(sctp_payload_size(config.dtls_mtu), config.sctp_max_message_size, config.sctp_send_buffer, random_),
      channels_(make_channels()),
      stats_(make_stats(config.stats_interval)),
      media_(std::move(config.media), random_),
      last_now_(now),
      cached_timeout_(now),
      dtls_buffer_(std::max<size_t>(config.dtls_mtu, 2048)),
      estimate_change_mean_(config.estimate_change_mean) {
  // Zero is not accepted as a session id, so the draw repeats until it gives another value.
  do {
    negotiation_.session_id = sdp::draw_session_id(*random_);
  } while (negotiation_.session_id == 0);
  sctp_.now = now;
}

Rtc::~Rtc() = default;

std::optional<Candidate> Rtc::add_local_candidate(Candidate candidate) {
  // Set before the agent decides, so a refused candidate also costs one extra poll.
  mark_both_dirty();
  return ice_.add_local_candidate(std::move(candidate));
}

void Rtc::add_remote_candidate(Candidate candidate) {
  mark_both_dirty();
  ice_.add_remote_candidate(std::move(candidate));
}

// Created at the first change and shared by the following ones, so they all end up in one offer.
// The reference is good only until create_offer resets `pending_`.
sdp::SdpApi& Rtc::pending_changes() {
  if (!pending_) pending_.emplace(static_cast<sdp::OfferSession&>(*this));
  return *pending_;
}

std::optional<sdp::Offer> Rtc::create_offer() {
  // The changes are taken out and cleared before the offer is written, so the next change starts a
  // new set even when no offer results. With nothing pending, an empty set is created and asked.
  sdp::SdpApi api = std::move(pending_changes());
  pending_.reset();
  return std::move(api).make_offer();
}

void Rtc::take_offerer_ice_role() {
  // The test is whether the DTLS role has been decided, not whether it is the client: a decided
  // `false` also keeps the ICE role. Later offers therefore leave the role alone. Until then a
  // full agent takes the controlling role and a lite one the controlled role.
  if (!dtls_.active()) ice_.set_controlling(!ice_.ice_lite());
}

sdp::IceCreds Rtc::local_ice_creds() const {
  const auto& creds = ice_.local_credentials();
  return {creds.ufrag, creds.pass};
}

std::vector<Candidate> Rtc::local_candidates() const {
  std::vector<Candidate> out;
  for (const auto& candidate : ice_.local_candidates()) {
    if (!candidate.discarded) out.push_back(candidate);
  }
  return out;
}

void Rtc::prepare_snap_init() {
  // Nothing is made once the association has started, and an INIT already made is kept, so
  // repeated offers carry the same tag and TSN.
  if (!snap_enabled_ || sctp_.started() || (sctp_.snap && sctp_.snap->local_init)) return;
  auto transport = sctp::TransportConfig::make(0x40000);
  // An initiate tag of zero is not valid in an SCTP INIT, so zero draws are repeated; the initial
  // TSN goes through the same helper.
  auto nonzero = [this] {
    uint32_t v = 0;
    while (v == 0) v = random_->next_u32();
    return v;
  };
  sctp::ChunkInit init;
  init.initiate_tag = nonzero();
  init.initial_tsn = nonzero();
  // Must be read before `transport` is moved into the settings below.
  init.advertised_receiver_window_credit = transport->receive_buffer_size;
  init.num_outbound_streams = 65535;
  init.num_inbound_streams = 65535;
  sctp::push_supported_extensions_param(init.params);
  std::vector<uint8_t> chunk;
  fatal_unless(init.check().has_value() && init.marshal_to(chunk).has_value(), "SNAP INIT chunk to marshal");
  // Settings that already exist are kept and only gain the INIT; new ones take the transport whose
  // receive buffer was just advertised.
  if (!sctp_.snap) sctp_.snap = SnapSettings{std::nullopt, std::nullopt, std::move(transport)};
  sctp_.snap->local_init = std::move(chunk);
}

std::optional<std::vector<uint8_t>> Rtc::snap_local_init() const {
  if (sctp_.snap && sctp_.snap->local_init) return sctp_.snap->local_init;
  return std::nullopt;
}

}  // namespace telvo::rtc
