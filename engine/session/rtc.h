#pragma once
// The engine session: one WebRTC peer connection, sans-IO. It owns the ICE
// agent, the DTLS connection, the one SCTP association with its data
// channels, and the media session with its RTP and RTCP streams. The caller hands it inputs
// with its monotonic instant (never going back), then polls it until a
// `Timeout` comes out: after every input and after every call that changes
// the session (a candidate, a channel, a write, an answer, a close).
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/common/candidate.h"
#include "engine/common/crypto.h"
#include "engine/common/random.h"
#include "engine/media/bwe/estimate_change.h"
#include "engine/media/session/session.h"
#include "engine/sdp/model.h"
#include "engine/sdp/negotiate/offer.h"
#include "engine/session/channels/channel.h"
#include "engine/session/channels/channel_handle.h"
#include "engine/session/dtls/dtls.h"
#include "engine/session/ice/ice_agent.h"
#include "engine/session/rtc_config.h"
#include "engine/session/rtc_error.h"
#include "engine/session/rtc_input.h"
#include "engine/session/rtc_output.h"
#include "engine/session/rtc_sctp.h"

namespace telvo::rtc {

// The data channels' state inside an `Rtc` (channel table, stream entries,
// streams being reset); defined with the channel code.
struct RtcChannels;
struct RtcChannelsDelete {
  void operator()(RtcChannels* channels) const;
};
// The statistics state inside an `Rtc`; defined with the statistics code.
struct RtcStats;
struct RtcStatsDelete {
  void operator()(RtcStats* stats) const;
};

class Rtc final : private sdp::OfferSession {
 public:
  // Builds a session at `now`: providers, SDP session id, ICE credentials
  // and agent, certificate, SCTP endpoint, DTLS instance, local fingerprint.
  Rtc(RtcConfig config, Instant now);
  ~Rtc() override;
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  // --- Candidates ---

  // Adds a local candidate to the ICE agent; the stored candidate, or none
  // when the agent refuses it (ICE lite takes host candidates only).
  std::optional<Candidate> add_local_candidate(Candidate candidate);
  // Adds a candidate the peer signalled (trickle ICE).
  void add_remote_candidate(Candidate candidate);

  // --- Offer and answer ---

  // Writes the pending changes as an offer with the session's credentials,
  // local candidates and fingerprint. None when nothing needs offering
  // (only channels added to an existing data-channel m-line).
  std::optional<sdp::Offer> create_offer();
  // Applies the peer's answer to `offer` (the latest one made): remote ICE
  // credentials and candidates, the DTLS role and remote fingerprint, and
  // the SCTP start. A refusal returns at the first failing check; what
  // earlier steps changed stays changed.
  std::expected<void, RtcError> accept_answer(sdp::PendingOffer offer, sdp::Sdp answer);

  // --- Media (bodies in rtc_media.cpp) ---

  // Queues an audio or video m-line for the next offer with the configured
  // codecs and extensions of its kind, and its send streams: one, or one
  // per send layer of `simulcast`. Returns its mid.
  Mid add_media(sdp::MediaKind kind, sdp::Direction direction,
                std::optional<sdp::MediaAttribute::Simulcast> simulcast = std::nullopt);
  // Queues a direction change of a media line for the next offer.
  void set_direction(Mid mid, sdp::Direction direction);
  // Queues one frame on a sending media line; it is packetized at the next
  // timeout step and leaves as SRTP once the pacer lets it.
  std::expected<void, RtcError> write_media(const Mid& mid, std::optional<Rid> rid, Pt pt, MediaTime time,
                                            Instant wallclock, std::vector<uint8_t> data);
  // The same with everything a write carries: besides the frame, its
  // marker (on audio, the first packet of a talkspurt, RFC 3551 section
  // 4.1), its header-extension values, dependency descriptors and due
  // instant. A write without data is an empty frame.
  std::expected<void, RtcError> write_media(const Mid& mid, media::MediaWrite write);
  // Asks the peer for a keyframe of the receive stream of `mid` (and `rid`
  // when given): a PLI or FIR leaves at the next timeout step. Refused
  // when the line does not receive (NoReceiverSource without a line), has
  // no such stream yet, or negotiated no such feedback for its payload
  // types.
  std::expected<void, RtcError> request_keyframe(const Mid& mid, std::optional<Rid> rid, media::FeedbackKind kind);
  // The media session, for observing it. A change made through it is not
  // seen by the next poll: the calls above mark the session for output.
  media::Session& media_session() { return media_; }
  const media::Session& media_session() const { return media_; }

  // --- Driving the session ---

  // Takes a timeout or a received datagram; always ends with the timed work
  // at the input's instant. A Closed session ignores every input.
  std::expected<void, RtcError> handle_input(Input input);
  // The timed work at `now`: ICE, SCTP timers, pending channels, statistics.
  // An instant before the latest one handed in does nothing.
  std::expected<void, RtcError> handle_timeout(Instant now);
  // The next output: a datagram to send, an event, or the deadline to come
  // back at. Poll until a `Timeout` after every input or change.
  std::expected<Output, RtcError> poll_output();
  // The association's rate state as of the latest poll that gathered its
  // packets; taken once (none until a new gather).
  std::optional<SctpRateSample> take_sctp_rate_sample() { return std::exchange(rate_sample_, std::nullopt); }

  // Starts a graceful close: SCTP SHUTDOWN, then DTLS close_notify; the
  // session becomes Closed once both are out. Fails with "shutdown called
  // in non-Established state" while the association is still in its
  // handshake (the session stays Alive). The close_notify leaves only once
  // the SCTP packets queued before it have passed into DTLS, so the peer
  // reads the SHUTDOWN before DTLS ends.
  std::expected<void, RtcError> close();
  // Ends the session without waiting for the peer, in any state: the
  // association is aborted ("User Initiated Abort", which the peer acts on
  // at once) and the ABORT passes DTLS, then the close_notify; Closed once
  // both are out. What the association still had queued and the datagrams
  // not yet handed out are dropped, so the two leave within a few polls
  // whatever was queued: a caller whose stream resets must reach the peer
  // polls them out first. After the peer's own ABORT no SCTP packet is
  // sent, only the close_notify.
  void abort();
  // Closed at once, with nothing sent.
  void disconnect();
  RtcState state() const { return state_; }
  bool is_alive() const { return state_ == RtcState::Alive; }

  // --- Data channels (their bodies live with the channel code) ---

  // Queues a channel for the next offer. Refused, with nothing queued, when
  // an earlier channel holds its pre-negotiated stream id or its label and
  // protocol do not fit a DATA_CHANNEL_OPEN.
  std::expected<ChannelId, ChannelAddError> add_channel(ChannelConfig config);
  // The handle of an open channel; none unless the session is Alive and the
  // channel's stream is open.
  std::optional<Channel> channel(ChannelId id);
  // Received channel data the application has taken but not consumed yet:
  // the association's advertised receive window leaves that much out, so
  // the peer slows to the application's pace. Setting it lower reopens the
  // window. Nothing without an association.
  void hold_received(uint32_t bytes);

  // --- Observation ---

  const IceAgent& ice_agent() const { return ice_; }
  // None until the answer decided it; true for the DTLS client.
  std::optional<bool> dtls_active() const { return dtls_.active(); }
  bool dtls_connected() const { return dtls_connected_; }
  sdp::Fingerprint local_fingerprint() const override { return dtls_.local_fingerprint(); }
  const std::optional<sdp::Fingerprint>& remote_fingerprint() const { return dtls_.remote_fingerprint(); }
  const RtcSctp& sctp() const { return sctp_; }
  // The configuration of each issued channel id, once an answer installed it.
  const sdp::ChannelConfigs& channel_configs() const { return negotiation_.channels; }
  // The addresses every datagram other than ICE's own leaves on.
  struct SendPath {
    TransportProtocol proto;
    SocketAddr source;
    SocketAddr destination;
  };
  const std::optional<SendPath>& send_path() const { return send_path_; }
  // Bytes of DTLS, RTP and RTCP datagrams handed in, and of transmits given out.
  uint64_t received_bytes() const { return received_bytes_; }
  uint64_t sent_bytes() const { return sent_bytes_; }
  // RTP datagrams the receive path dropped (malformed, unbound, replayed,
  // unauthenticated).
  uint64_t dropped_media_datagrams() const { return dropped_media_; }
  // Of those, the datagrams of SSRCs beyond the most one media line takes
  // from the peer (media::ReceiveStreams::kMaxSsrcsPerMediaLine).
  uint64_t dropped_media_over_ssrc_limit() const { return media_.dropped_over_ssrc_limit(); }
  // Received frames whose payload the depacketizer could not read.
  uint64_t dropped_media_frames() const { return dropped_media_frames_; }
  // SCTP datagrams waiting for DTLS to take application data.
  size_t pushed_back_count() const { return pushed_back_.size(); }
  // DTLS and media datagrams dropped because ICE had not validated their source.
  uint64_t dropped_unvalidated() const { return dropped_unvalidated_; }

 private:
  friend class Channel;

  // What one pass of the output loop gives: again, an output, or an error.
  struct Again {};
  using Pass = std::expected<std::variant<Again, Output>, RtcError>;

  void mark_both_dirty() {
    output_dirty_ = true;
    timeout_dirty_ = true;
  }
  sdp::SdpApi& pending_changes();

  // The output loop (rtc_poll.cpp).
  Pass do_poll_output();
  std::optional<Pass> poll_ice_events();
  std::optional<Pass> poll_dtls();
  std::optional<Pass> poll_sctp();
  std::optional<Pass> poll_association_events();
  std::optional<Output> poll_send_path();
  // The peer ended the transport (close_notify or the association lost):
  // the session closes, and `TransportClosed` comes out the first time.
  Pass transport_closed();
  // The close_notify, once a close is under way and SCTP has handed DTLS
  // everything it queued (loop step after the SCTP step).
  std::optional<Pass> poll_close_notify();
  // Closing from Alive: the parts every close does first.
  void begin_closing();
  Output timeout_output();
  Instant poll_timeout();
  // Hands one decrypted SCTP packet to the endpoint (rtc_sctp.cpp).
  void sctp_intake(std::vector<uint8_t> packet);

  // The SCTP start once the answer is applied (rtc_sctp.cpp).
  std::expected<void, RtcError> start_sctp(bool client, std::optional<SnapSettings> snap,
                                           std::optional<uint32_t> remote_max_message_size);

  // The data channels' part of the loop (rtc_channels.cpp). Each sets the
  // dirty flags its work calls for.
  static std::unique_ptr<RtcChannels, RtcChannelsDelete> make_channels();
  // Drops stream entries in the closed state (loop step 4a, timeout step).
  void channels_remove_closed();
  // A stream event of the association (loop step 4c); an event to yield.
  std::optional<Event> channels_on_stream_event(const sctp::StreamEvent& event);
  // The association was lost: forget streams being reset.
  void channels_on_association_lost();
  // The pass over the stream entries (loop step 4d): an event to yield, or
  // whether it changed something (the SCTP step then starts over).
  struct ChannelPass {
    std::optional<Event> event;
    bool acted = false;
  };
  ChannelPass channels_pass();
  // One completed stream reset taken off its queue (loop step 4e).
  bool channels_take_reset_done();
  // Stream ids and configuration hand-over (timeout step).
  void channels_handle_timeout();
  // The channels' part of the deadline.
  OptInstant channels_poll_timeout() const;

  // The media step of the output loop (rtc_media_events.cpp): estimate
  // events, then the pending media events once both SRTP contexts exist,
  // then received frames (not in RTP mode).
  std::optional<Event> poll_media();
  std::optional<Event> poll_estimate_event();
  std::optional<Event> poll_pending_media_event();
  std::optional<Event> poll_media_frame();

  // The statistics (rtc_stats.cpp).
  static std::unique_ptr<RtcStats, RtcStatsDelete> make_stats(std::optional<Duration> interval);
  void stats_handle_timeout(Instant now);
  std::optional<Event> stats_poll_event();
  OptInstant stats_poll_timeout() const;

  // The offer writer's view of the session (sdp::OfferSession).
  sdp::NegotiationState& negotiation() override { return negotiation_; }
  RandomSource& random() override { return *random_; }
  void mark_dirty() override { mark_both_dirty(); }
  void take_offerer_ice_role() override;
  bool ice_lite() const override { return ice_.ice_lite(); }
  sdp::IceCreds local_ice_creds() const override;
  std::vector<Candidate> local_candidates() const override;
  uint32_t max_message_size() const override { return sctp_.local_max_message_size; }
  void prepare_snap_init() override;
  std::optional<std::vector<uint8_t>> snap_local_init() const override;
  std::vector<const sdp::MediaLineSource*> media() const override;
  std::unique_ptr<sdp::MediaLineSource> media_from_added(const sdp::Change::AddMedia& change,
                                                         uint32_t index) override;
  std::vector<sdp::SsrcEntry> send_ssrcs(const Mid& mid) const override { return media_.send_ssrcs(mid); }
  std::vector<sdp::PayloadParams> payload_params(sdp::MediaKind kind) const override {
    return media_.codecs().telephone_event_filter(kind);
  }
  // The media session's timeout step, its errors as the session's.
  std::expected<void, RtcError> media_handle_timeout(Instant now);

  // Providers and settings.
  std::shared_ptr<const CryptoProvider> crypto_;
  std::shared_ptr<RandomSource> random_;
  bool fingerprint_verification_;
  bool snap_enabled_;

  // The parts.
  IceAgent ice_;
  Dtls dtls_;
  RtcSctp sctp_;
  std::unique_ptr<RtcChannels, RtcChannelsDelete> channels_;
  std::unique_ptr<RtcStats, RtcStatsDelete> stats_;
  media::Session media_;
  sdp::NegotiationState negotiation_;
  std::optional<sdp::SdpApi> pending_;

  // The output loop's state.
  RtcState state_ = RtcState::Alive;
  bool output_dirty_ = true;
  bool timeout_dirty_ = true;
  bool unix_time_pending_ = true;
  Instant last_now_;
  Instant cached_timeout_;
  std::optional<SendPath> send_path_;
  OptInstant dtls_timer_;
  bool dtls_repoll_ = false;  // dtls_timer_ is the session's own "poll again", not the instance's
  bool dtls_connected_ = false;
  std::vector<uint8_t> dtls_buffer_;
  std::deque<std::vector<uint8_t>> dtls_outgoing_;
  std::deque<std::vector<uint8_t>> pushed_back_;
  std::optional<SctpRateSample> rate_sample_;
  bool close_requested_ = false;
  bool dtls_close_sent_ = false;
  bool transport_closed_reported_ = false;
  uint64_t sent_bytes_ = 0;
  uint64_t received_bytes_ = 0;
  uint64_t dropped_media_ = 0;
  uint64_t dropped_media_frames_ = 0;
  // The estimate events' state: which estimates are worth announcing, and
  // the last one announced while some media line can carry padding.
  media::EstimateChange estimate_change_;
  bool estimate_change_mean_;
  std::optional<Bitrate> announced_estimate_;
  uint64_t dropped_unvalidated_ = 0;
};

}  // namespace telvo::rtc
