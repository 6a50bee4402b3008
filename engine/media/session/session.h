#pragma once
// The media half of an engine session: the negotiated media lines, the send
// and receive streams, the codec configuration and header-extension map,
// the SRTP contexts, the pacer and the RTCP items waiting to be sent. Sans-IO
// and single-threaded like the rest of the engine: every call takes the
// instant from its caller.
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/common/crypto.h"
#include "engine/common/ids.h"
#include "engine/common/random.h"
#include "engine/common/secret_bytes.h"
#include "engine/common/time.h"
#include "engine/media/bwe/bwe.h"
#include "engine/media/codec/packet_error.h"
#include "engine/media/codec/packetizer.h"
#include "engine/media/pacer/media_pacer.h"
#include "engine/media/pacer/pacer_budget.h"
#include "engine/media/rtcp/dlrr_sources.h"
#include "engine/media/rtcp/rtcp.h"
#include "engine/media/rtcp/rtcp_fb.h"
#include "engine/media/rtp/red.h"
#include "engine/media/rtp/red_sender.h"
#include "engine/media/session/dirty_guard.h"
#include "engine/media/session/media.h"
#include "engine/media/session/media_config.h"
#include "engine/media/session/raw_packet.h"
#include "engine/media/srtp/srtp_context.h"
#include "engine/media/streams/receive_streams.h"
#include "engine/media/streams/stream_tx.h"
#include "engine/media/streams/twcc_register.h"
#include "engine/sdp/model.h"
#include "engine/sdp/negotiate/changes.h"

namespace telvo::media {

// Why the timeout step could not packetize a write.
struct MediaStepError {
  enum class Kind : uint8_t { NoSenderSource, UnknownPt, Packet };
  Kind kind = Kind::NoSenderSource;
  Mid mid;
  Pt pt;
  PacketError error;  // for Packet
};

// What the receive path did with one RTP datagram.
enum class RtpOutcome : uint8_t {
  Malformed,  // the header or its extension block did not parse
  Dropped,    // unbound, replayed, unauthenticated or otherwise unusable
  Taken,
};

// A frame (or the error of one that could not be depacketized) from one
// payload type and rid of a media line.
struct ReceivedFrame {
  Mid mid;
  Pt pt;
  std::optional<Rid> rid;
  std::expected<DepacketizedFrame, PacketError> frame;
};

class Session {
 public:
  Session(MediaConfig config, std::shared_ptr<RandomSource> random);

  // --- Media lines ---
  std::vector<Media>& media() { return media_; }
  const std::vector<Media>& media() const { return media_; }
  Media* media_by_mid(const Mid& mid);
  const Media* media_by_mid(const Mid& mid) const;

  CodecConfig& codecs() { return codecs_; }
  const CodecConfig& codecs() const { return codecs_; }
  ExtensionMap& extensions() { return extensions_; }
  const ExtensionMap& extensions() const { return extensions_; }
  const MediaSettings& settings() const { return settings_; }
  RandomSource& random() { return *random_; }
  bool twcc_enabled() const { return twcc_; }

  // --- Streams ---
  // The first send stream of `id`'s mid and, when it names one, its rid.
  StreamTx* stream_tx_by_mid_rid(const SendQueueId& id);
  StreamTx* stream_tx(Ssrc ssrc);
  StreamTx& stream_tx_or_insert(Ssrc ssrc, std::optional<Ssrc> rtx, SendQueueId id);
  std::map<Ssrc, StreamTx>& streams_tx() { return streams_tx_; }
  const std::map<Ssrc, StreamTx>& streams_tx() const { return streams_tx_; }
  StreamRx& stream_rx_or_insert(Ssrc ssrc, std::optional<Ssrc> rtx, const Mid& mid, const std::optional<Rid>& rid);
  ReceiveStreams& streams_rx() { return streams_rx_; }
  const ReceiveStreams& streams_rx() const { return streams_rx_; }
  // A random non-zero SSRC that no send or receive stream uses.
  Ssrc new_unused_ssrc();
  // The (SSRC, RTX SSRC) pairs of the send streams of `mid`.
  std::vector<sdp::SsrcEntry> send_ssrcs(const Mid& mid) const;
  // The resend-cache size of new send streams of `kind`.
  size_t resend_size(sdp::MediaKind kind) const;

  // --- SRTP ---
  // Both contexts from the DTLS keying material: a DTLS client (`active`)
  // sends with the client keys and receives with the server keys.
  void set_keying_material(const CryptoProvider& crypto, SrtpProfile profile, std::span<const uint8_t> material,
                           bool active);
  SrtpContext* srtp_tx() { return srtp_tx_.get(); }
  SrtpContext* srtp_rx() { return srtp_rx_.get(); }

  // --- Sending ---
  // Queues a frame on `mid`; packetized at the next timeout step.
  void write(const Mid& mid, MediaWrite write);
  // One unit of timed work (session_timeout.cpp): packetizes one due write
  // per media line, queues keyframe requests, REMB, receiver and sender
  // reports, NACKs, DLRR answers and TWCC feedback, sweeps old SSRC
  // bindings, and runs the estimator and the pacer. A write that cannot be
  // packetized is dropped and its error returned, after the rest of the
  // step has run; nothing else fails.
  std::expected<void, MediaStepError> handle_timeout(Instant now);
  // When NACKs are next due: 33 ms after the last ones while some receive
  // stream has packets to ask for.
  OptInstant feedback_timeout() const;
  // When TWCC feedback is next due: 50 ms after the last while it is
  // negotiated and arrivals wait to be reported.
  OptInstant twcc_feedback_timeout() const;
  // When the receiver report of a receive stream is due: one report
  // interval after its last; none for the probe stream and for a stream
  // whose SSRC is not bound.
  OptInstant report_due(Ssrc ssrc, const StreamRx& stream) const;
  // The earliest instant at which the session has timed work
  // (session_deadline.cpp); the base instant when it has work at once, none
  // when it has none. Not const: a depacketizing buffer brings its frame
  // segments up to date to answer.
  OptInstant media_deadline();
  // The next RTCP compound packet or protected RTP datagram; none when
  // nothing is due.
  std::optional<std::vector<uint8_t>> poll_datagram(Instant now);
  // Drops the RTCP items waiting (no path to send them on).
  void clear_feedback() { feedback_.clear(); }
  std::deque<Rtcp>& feedback() { return feedback_; }
  // The peer's receiver reference times waiting for a DLRR answer.
  DlrrSources& dlrr_sources() { return dlrr_sources_; }

  // --- Receiving ---
  // A protected RTCP compound packet from the peer, applied item by item to
  // the streams and session state it names (session_rtcp.cpp). False when
  // it did not pass SRTCP (nothing changed); true otherwise, with the
  // timeout request of `guard` withdrawn when nothing but application
  // feedback was in it.
  bool handle_rtcp(Instant now, std::span<const uint8_t> packet, DirtyGuard& guard);
  // The last application-layer feedback received, taken once.
  std::optional<AppSpecificFeedback> take_app_feedback() { return std::exchange(app_feedback_, std::nullopt); }
  // The raw-packet log, oldest first; null unless the configuration keeps
  // one.
  std::deque<RawPacket>* raw_packets() { return raw_packets_ ? &*raw_packets_ : nullptr; }
  // A protected RTP datagram from the peer, through to the depacketizing
  // buffer of its media line. Never an error: what does not fit is dropped.
  RtpOutcome handle_rtp(Instant now, std::span<const uint8_t> datagram);
  // The next frame that a depacketizing buffer hands out at `now`: the
  // media lines in m-line order, each line's buffers in key order.
  std::optional<ReceivedFrame> poll_frame(Instant now);
  // Gives each video buffer the instant at which its first frame is given
  // up: three round trips of its stream after the frame's first packet
  // arrived (300 ms without a round-trip time). Audio buffers keep the
  // hold-back time.
  void update_depacketize_deadlines();
  // RTP mode: the newest new packet not taken yet; a newer one replaces it.
  std::optional<ReceivedPacket> take_rtp_packet() { return std::exchange(rtp_packet_, std::nullopt); }
  uint64_t media_bytes_received() const { return media_bytes_received_; }
  uint64_t rtp_dropped() const { return rtp_dropped_; }
  // Of those, the packets of an SSRC their media line had no room for
  // (ReceiveStreams::kMaxSsrcsPerMediaLine).
  uint64_t dropped_over_ssrc_limit() const { return dropped_over_ssrc_limit_; }
  const TwccRecvRegister& twcc_recv() const { return twcc_recv_; }
  const TwccSendRegister& twcc_send() const { return twcc_send_; }

  // Set once the engine session closes: the RTCP queue is emptied, every
  // send stream drops what it holds, and only RTCP leaves afterwards.
  void close();
  // Queues goodbyes naming every send stream's SSRC and resend SSRC, so the
  // peer ends its receive streams (RFC 3550 section 6.6), behind a sender
  // report and CNAME of each send stream at `now`.
  void queue_goodbyes(Instant now);
  bool closing() const { return closing_; }
  // Present when an initial bitrate turned bandwidth estimation on.
  Bwe* bwe() { return bwe_ ? &*bwe_ : nullptr; }
  PacerBudget* budget() { return budget_ ? &*budget_ : nullptr; }
  uint64_t media_bytes_sent() const { return media_bytes_sent_; }

  // --- Applying an answer (session_answer.cpp) ---
  // Sets the TWCC flag when some m-line asks for transport-cc feedback and
  // the session maps the transport-wide-cc extension.
  void enable_twcc_from_answer(std::span<const sdp::MediaLine> lines);
  // Applies the m-lines of known media; the lines that are new, with their
  // indexes, or the refusal text.
  std::expected<std::vector<std::pair<uint32_t, const sdp::MediaLine*>>, std::string> update_media_from_answer(
      std::span<const sdp::MediaLine> lines, std::span<const Mid> bundle);
  // Makes the media of a new audio or video m-line, negotiating its payload
  // types and extension ids against the configuration.
  void add_media_from_answer(uint32_t index, const sdp::MediaLine& line, std::span<const Mid> bundle);
  // The identity and send streams of a pending AddMedia change, once its
  // media exists.
  void apply_added_media(const sdp::Change::AddMedia& change);
  // Every sending media gets its send streams (one per simulcast rid).
  void ensure_streams();

 private:
  void apply_mline(Media& media, const sdp::MediaLine& line, std::span<const Mid> bundle);
  std::expected<void, MediaStepError> packetize(Media& media);
  Packetizer& packetizer_for(const sdp::PayloadParams& params, const std::optional<Rid>& rid);
  // RTCP handling steps (session_rtcp.cpp).
  void apply_feedback(RtcpFb fb, Instant now);
  void apply_to_rx(StreamRx& stream, const RtcpFb& fb, Instant now);
  void apply_to_tx(StreamTx& stream, const RtcpFb& fb, Instant now);
  // Whether an SSRC answered by a DLRR item is one of ours.
  bool is_local_ssrc(Ssrc ssrc) const;
  // The send stream whose main or RTX SSRC is `ssrc`.
  StreamTx* stream_tx_owning(Ssrc ssrc);
  void apply_twcc(const Twcc& report, Instant now);
  // Steps of the timeout step (session_timeout.cpp).
  std::optional<MediaStepError> packetize_due_writes(Instant now);
  Ssrc sender_ssrc();
  void receive_stream_feedback(Instant now, Ssrc sender, bool nack_due);
  void send_stream_reports(Instant now);
  // A sender report of `stream` at `now`, and its CNAME when it has one.
  void queue_sender_report(const StreamTx& stream, Instant now);
  void sweep_ssrcs(Instant now);
  void answer_dlrr(Instant now, Ssrc sender);
  void run_pacer(Instant now);
  void twcc_feedback(Instant now, Ssrc sender);
  // Whether some media line can carry padding.
  bool padding_possible() const;
  // Receive path steps (session_receive.cpp).
  bool receive_rtp(Instant now, std::span<const uint8_t> datagram, RtpHeader header);
  void bind_by_mid(const RtpHeader& header);
  bool is_unbound_repair_padding(const RtpHeader& header);
  void restore_red(StreamRx& stream, const RtpHeader& header, SeqNo n, const RegisteredPacket& primary,
                   std::span<const RedBlock> blocks, Instant now, std::vector<ReceivedPacket>& restored);

  std::shared_ptr<RandomSource> random_;
  CodecConfig codecs_;
  ExtensionMap extensions_;
  MediaSettings settings_;
  std::vector<Media> media_;
  std::map<Ssrc, StreamTx> streams_tx_;
  ReceiveStreams streams_rx_;
  std::map<std::pair<Pt, std::optional<Rid>>, Packetizer> packetizers_;
  // The RED state of the payload types configured with a RED payload type.
  std::map<std::pair<Pt, std::optional<Rid>>, RedSender> red_senders_;
  MediaPacer pacer_;
  std::deque<Rtcp> feedback_;
  std::optional<AppSpecificFeedback> app_feedback_;
  std::optional<std::deque<RawPacket>> raw_packets_;
  // Written by RTCP handling, answered by the timeout step's reports.
  DlrrSources dlrr_sources_;
  std::unique_ptr<SrtpContext> srtp_tx_;
  std::unique_ptr<SrtpContext> srtp_rx_;
  TwccSendRegister twcc_send_;
  TwccRecvRegister twcc_recv_;
  // With bandwidth estimation (an initial bitrate is configured).
  std::optional<Bwe> bwe_;
  std::optional<PacerBudget> budget_;
  // The timeout step's schedule and its sender SSRC when no stream sends.
  Instant last_nack_ = beginning_of_time();
  Instant last_twcc_feedback_ = beginning_of_time();
  Instant last_sweep_ = beginning_of_time();
  Ssrc cached_sender_ssrc_{0};
  std::vector<Mid> due_mids_;
  std::optional<sdp::PayloadParams> probe_params_;
  uint64_t media_bytes_received_ = 0;
  uint64_t rtp_dropped_ = 0;
  uint64_t dropped_over_ssrc_limit_ = 0;
  // The received packets of each media line waiting to form frames.
  std::map<Mid, DepacketizingBuffers> buffers_;
  std::optional<ReceivedPacket> rtp_packet_;
  uint64_t twcc_seq_ = 0;
  bool twcc_ = false;
  bool closing_ = false;
  std::vector<uint8_t> send_buffer_;
  uint64_t media_bytes_sent_ = 0;
};

}  // namespace telvo::media
