#pragma once
// The whole state of one SCTP association, sans-IO: the engine hands in
// received packets and instants, runs the timers, gathers outgoing packets
// and takes events and the next deadline. Every call comes from one thread,
// with instants that never go back.
#include <cstdint>
#include <deque>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "engine/common/random.h"
#include "engine/common/shared_bytes.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/sctp/association/association_stream.h"
#include "engine/sctp/association/association_types.h"
#include "engine/sctp/association/stream_reset.h"
#include "engine/sctp/association/transport_config.h"
#include "engine/sctp/chunks/chunk_init.h"
#include "engine/sctp/error.h"
#include "engine/sctp/pacing/pacer.h"
#include "engine/sctp/pacing/timed_repair.h"
#include "engine/sctp/packet/packet.h"
#include "engine/sctp/params/param_outgoing_reset_request.h"
#include "engine/sctp/params/param_reconfig_response.h"
#include "engine/sctp/queues/acked_ranges.h"
#include "engine/sctp/queues/payload_queue.h"
#include "engine/sctp/queues/pending_queue.h"

namespace telvo::sctp {

struct ChunkCookieEcho;
struct ChunkForwardTsn;
struct ChunkHeartbeat;
struct ChunkIForwardTsn;
struct ChunkReconfig;
struct ChunkSelectiveAck;

// Appends a Supported Extensions parameter listing RE-CONFIG (130) and
// FORWARD-TSN (192), the extensions this stack offers in INIT and INIT-ACK.
void push_supported_extensions_param(ParamList& params);

// An entry of `endpoint_notifications`: the association asks its endpoint
// to drop it from routing.
struct EndpointNotification {};

class Association {
 public:
  // A record in `Closed` with every field at its initial value.
  // `initial_tsn` must be non-zero; `random` gives state cookies.
  Association(const TransportConfigPtr& config, uint32_t max_payload_size, SocketAddr remote, Side side, uint32_t local_aid,
              uint32_t initial_tsn, std::shared_ptr<RandomSource> random);
  // One owner: an association moves, it is never copied.
  Association(const Association&) = delete;
  Association& operator=(const Association&) = delete;
  Association(Association&&) = default;
  Association& operator=(Association&&) = default;

  // An Established association built from two pre-exchanged INIT chunks
  // (SNAP). The side is server when the local tag is not above the remote
  // one, so both peers agree.
  static SctpResult<Association> from_snap(const TransportConfigPtr& config, uint32_t max_payload_size, SocketAddr remote,
                                           const ChunkInit& local_init, const ChunkInit& remote_init,
                                           std::shared_ptr<RandomSource> random);

  // --- Packet intake (RFC 4960 sections 5, 8.4, 9) ---

  // One received packet whose checksum the endpoint has verified and which
  // it routed here. Malformed packets are dropped whole; a failing chunk
  // ends the packet and closes the association. Nothing is reported.
  void handle_packet(const PacketPreview& packet, Instant now);
  // The same for a packet already cut into chunks and found to satisfy the
  // packet rules (the endpoint does so before it creates an association).
  void handle_checked_packet(const Packet& packet, Instant now);

  // Queues the stored INIT again; `ErrInitNotStoredToSend` without one.
  SctpResult<void> send_init();
  // Queues a COOKIE-ECHO; `ErrCookieEchoNotStoredToSend` without a cookie.
  SctpResult<void> send_cookie_echo();
  // Builds, stores and queues this client's INIT and starts T1-init.
  void start_handshake(Instant now);

  // Begins a graceful shutdown; `ErrShutdownNonEstablished` while the
  // handshake is still running.
  SctpResult<void> shutdown();
  // Ends the association with `reason`; does nothing when already Closed.
  void close(CloseReason reason);
  // Closes with `OutOfResource` and queues an ABORT with cause 4.
  void abort_out_of_resource();
  // Ends the association at once on this side's request (RFC 9260 section
  // 9.1): closes it (`Ended`) and queues one ABORT with cause 12 ("User
  // Initiated Abort"), which the peer acts on without answering. Streams
  // closed here whose reset has not left yet (held behind the request on the
  // wire, or behind their data) go in a reset request ahead of the ABORT in
  // the same packet, so a peer that misses or ignores the ABORT still sees
  // every one of them closed. Nothing is queued when the peer cannot be
  // named yet (no tag of its own) or the association is already Closed, a
  // peer's ABORT included.
  void abort_user_initiated();

  // --- Timers (RFC 4960 section 6.3) ---

  // The backed-off interval of `kind`: rto_ms << count, capped.
  Duration backoff_interval(TimerKind kind) const;
  // Arms `kind` at now + its backed-off interval.
  void start_timer(TimerKind kind, Instant now);
  // Arms `kind` only when it is stopped or its deadline has passed.
  void start_timer_if_idle(TimerKind kind, Instant now);
  // Stops `kind` and forgets its count and skip mark.
  void stop_timer(TimerKind kind);
  // Runs every timer whose deadline is at or before `now`, in slot order.
  void handle_timeout(Instant now);
  // The earliest timer deadline; none when every timer is stopped.
  OptInstant poll_timeout() const;

  // --- Output ---

  // The packets to send now, marshalled with their checksum: queued control
  // packets first, then the shutdown chunks the one-shot flags ask for.
  std::vector<std::vector<uint8_t>> gather_outbound(Instant now);
  // Takes the first event that may be taken now, in queue order, and leaves
  // the ones passed over in place. A stream's `Removed` waits until the
  // stream has been retired (its count in `removals_ready`), and holds back
  // the later `ResetDone`, `ResetFailed` and `BufferedAmountLow` of its id,
  // so the reader sees a closed stream's last messages, then `Removed`, then
  // the reset's outcome. Once Closed the queue is taken in order. Taking
  // `Removed`, `ResetDone` or `ResetFailed` updates `removals_ready` and
  // `removals_taken`. With no event left, a pending timer failure comes as
  // a `Failed` event (once).
  std::optional<AssociationEvent> poll_event();

  // --- Streams (RFC 8831 data channels ride on them) ---

  // Creates (or replaces) the entry of `id`; `notify` pushes `Accepted`.
  // False when the generation counter is exhausted.
  bool open_stream(uint16_t id, bool notify);
  // The engine's open of a data channel's stream: `ErrStreamAlreadyExist`
  // when the id has an entry, `ErrStreamResetPending` while a reset of the
  // id is under way.
  SctpResult<void> open_local_stream(uint16_t id);
  // Whether messages sent from now on are unordered, and their reliability.
  SctpResult<void> stream_set_reliability(uint16_t id, bool unordered, ReliabilityType type, uint32_t value);
  SctpResult<void> stream_set_buffered_amount_low(uint16_t id, uint64_t threshold);
  // Fragments one message into the pending queue; returns its length.
  SctpResult<size_t> stream_write(uint16_t id, std::span<const uint8_t> bytes, PayloadProtocolIdentifier ppid);
  bool stream_is_writable(uint16_t id) const;
  bool stream_is_readable(uint16_t id) const;
  SctpResult<uint64_t> stream_buffered_amount(uint16_t id) const;
  // Takes the next deliverable message of `id` and counts it. A read that
  // empties a retiring stream retires it (`retire_stream`; a failure there
  // is left in `pending_error`). Aborts the association when the read leaves
  // the receive side stalled.
  std::optional<ReassembledMessage> read_message(uint16_t id);

  // --- Stream reset (RFC 6525) and stream retirement ---

  // Closes the stream of `id` in both directions, as a data channel closes:
  // it stops being writable and readable, and an outgoing reset request for
  // it leaves once none of its data waits to be sent or acknowledged. A
  // retiring stream's unread old data is discarded. `ErrStreamNotExisted`
  // without an entry; `ErrResetPacketInStateNotExist` outside Established,
  // where only writing stops. Aborts the association when the close leaves
  // the receive side stalled.
  SctpResult<void> close_stream(uint16_t id);
  // Whether any part of a reset of `id` is under way (queued, on the wire,
  // failed, answered by the peer's own close, or retiring). While it is, the
  // id is not writable and cannot be opened locally.
  bool is_stream_reset_pending(uint16_t id) const;
  // Whether `id` waits for an outgoing request or is listed in one.
  bool is_stream_in_reset_request(uint16_t id) const;
  // Retires the generation of a retiring stream that has been read empty:
  // its entry goes, the held chunks of the next generation fill a fresh
  // entry, and so on until a generation with data to read or the live one.
  // `read_message` runs it; an error is that of delivering a held chunk.
  SctpResult<void> retire_stream(uint16_t id);
  // Removes the entry of `id` (pushing `StreamRemoved` with its counters);
  // `notify` also pushes `Removed` and counts it as a peer close awaiting
  // this side's reset and as a removal ready to be taken.
  void remove_stream(uint16_t id, bool notify);

  // --- Receive path (RFC 4960 sections 6.2, 6.9) ---

  // The free receive buffer less what the application holds: what the next
  // SACK advertises.
  uint32_t receive_window_credit() const;
  // Sends a window-update SACK with the next gathering when the free
  // receive buffer has grown to one MTU or more since the last SACK
  // advertised less, so a sender held back by a shut window resumes at once
  // instead of at its next probe (RFC 9260 section 6.2). `read_message`
  // runs it after every read; anything else that frees receive buffer
  // (data held back, then dropped) runs it too.
  void update_receive_window();
  // Delivered data the application has not consumed yet, counted against
  // the advertised window so that a peer slows down to the application's
  // pace (RFC 9260 section 6.2). Setting it lower reopens the window, which
  // `update_receive_window` then announces.
  void set_application_held(uint32_t bytes);
  // Nothing can move: the window is shut by data no one can read.
  bool is_receive_stalled() const;

  // --- Send path (RFC 4960 sections 6.1, 6.3, 7) ---

  // One measured round trip in milliseconds.
  void update_rto(uint64_t rtt_ms);
  // One round trip for the pacer, which the first one creates (unless
  // pacing is off).
  void on_rtt_sample(Instant now, Duration rtt);
  // What the carrier sizes its sending by; taken after every gathering.
  SctpRateSample rate_sample(Instant now) const;

  AssociationTimer& timer(TimerKind kind) { return timers[static_cast<size_t>(kind)]; }
  const AssociationTimer& timer(TimerKind kind) const { return timers[static_cast<size_t>(kind)]; }

  // Identity and addressing.
  AssociationState state = AssociationState::Closed;
  Side side;
  uint32_t local_aid;
  uint32_t remote_aid = 0;
  uint16_t local_port;
  uint16_t remote_port;
  SocketAddr remote_address;

  // Sequence numbers (serial-number arithmetic).
  uint32_t next_tsn;
  uint32_t cumulative_tsn_ack_point;
  uint32_t advanced_peer_ack_point;
  uint32_t rtt_tsn_floor;
  uint32_t peer_cumulative_tsn = 0;
  uint32_t next_reconfig_rsn;
  std::optional<uint32_t> peer_last_rsn;

  // Sizes and limits.
  uint32_t max_payload_size;
  uint32_t mtu;
  uint32_t receive_buffer_size;
  uint32_t application_held_bytes = 0;  // see `set_application_held`
  uint32_t max_outbound_message_size;
  uint32_t max_inbound_message_size;
  uint16_t inbound_streams;
  uint16_t outbound_streams;

  // Congestion control.
  uint32_t cwnd;
  uint32_t rwnd = 0;
  uint32_t ssthresh = 0;

  // Retransmission timeout.
  uint64_t rto_ms;
  uint64_t rto_initial_ms;
  uint64_t rto_min_ms;
  uint64_t rto_max_ms;

  TimerTable timers;
  uint64_t backoff_cap_ms;

  // Handshake.
  std::optional<ChunkInit> pending_init;
  std::optional<SharedBytes> issued_cookie;
  std::optional<SharedBytes> cookie_to_echo;
  bool peer_supports_forward_tsn = false;
  bool handshake_completed = false;

  // Queues.
  std::deque<Packet> control_packets;
  std::deque<AssociationEvent> events;
  std::deque<EndpointNotification> endpoint_notifications;

  // One-shot flags served by the gathering step.
  bool send_shutdown = false;
  bool send_shutdown_ack = false;
  bool send_forward_tsn = false;

  // Acknowledgement scheduling (RFC 4960 section 6.2).
  enum class AckState : uint8_t { Idle = 0, Immediate = 1, Delayed = 2 };
  bool ack_delay_requested = false;
  bool ack_now_requested = false;
  AckState ack_state = AckState::Idle;
  // The window the last SACK advertised; before the first, the INIT's whole buffer.
  uint32_t advertised_window = UINT32_MAX;
  // SACKs built at the end of the packets that made them due, each as that
  // packet left the received queue, for the next gathering.
  std::vector<std::vector<uint8_t>> sacks_due;

  // Streams and the receive side.
  std::map<uint16_t, AssociationStream> streams;
  uint64_t next_stream_generation = 0;
  PayloadQueue received_queue;

  // Send side.
  PendingQueue pending_queue;
  PayloadQueue inflight_queue;
  uint64_t next_message_id = 0;
  uint32_t partial_bytes_acked = 0;
  bool in_fast_recovery = false;
  uint32_t fast_recovery_exit_point = 0;
  bool fast_retransmit_pending = false;
  bool t3_retransmit_pending = false;
  uint32_t t3_resend_from = 0;  // no chunk in flight before this TSN is marked for resending
  uint64_t data_sends = 0;      // DATA chunks sent and resent, which orders their sends
  // The chunk last sent to probe a shut receive window, and whether a SACK
  // since reported the window still shut (the peer dropped it).
  struct WindowProbe {
    uint32_t tsn = 0;
    bool refused = false;
  };
  std::optional<WindowProbe> window_probe;
  uint64_t srtt_ms = 0;
  double rttvar_ms = 0;

  // Partial reliability on the sending side (RFC 3758 section 3.5).
  uint64_t deadlines_stamped_before = 0;  // pending messages below this id have their deadline
  uint32_t last_forward_tsn_point = 0;    // the new cumulative TSN of the last FORWARD-TSN sent
  OptInstant last_forward_tsn_at;         // and when it left

  // Timed repair of chunks sent without retransmission.
  bool timed_repair_enabled;
  std::deque<RepairEntry> repair_log;  // repairs sent, oldest first
  std::vector<uint32_t> repair_check;  // overtaken repairs, tested at the next fast retransmission
  uint64_t repairs_sent = 0;
  uint64_t repairs_abandoned = 0;

  // Pacing and rate control; no pacer before the first RTT measurement.
  bool pacing_disabled;
  std::optional<Pacer> pacer;

  // Diagnostics.
  uint64_t ack_expiries = 0;
  uint64_t data_chunks_received = 0;
  uint64_t duplicate_tsns_received = 0;  // DATA that arrived again after it was taken in
  uint64_t sacks_received = 0;
  uint64_t t3_expiries = 0;
  uint64_t fast_retransmissions = 0;

  // A timer that reached its retransmission limit.
  std::optional<SctpError> pending_error;

  // Stream reset and retirement bookkeeping. A count that falls to 0
  // removes its entry.
  std::deque<uint16_t> streams_to_reset;  // closed locally, awaiting a request; no id twice
  std::optional<uint32_t> outstanding_reset_rsn;  // this side's request on the wire
  std::map<uint32_t, ParamOutgoingResetRequest> reset_requests_sent;  // kept for resending
  std::map<uint32_t, std::vector<uint16_t>> reset_request_streams;    // the ids each request resets
  std::map<uint32_t, ParamOutgoingResetRequest> pending_peer_resets;  // accepted, not yet performed; at most one
  std::optional<uint32_t> last_performed_peer_rsn;
  StreamCounts closes_awaiting_reset;      // peer closes whose answering reset is unfinished
  std::set<uint16_t> failed_reset_streams;  // the last outgoing reset failed
  StreamCounts removals_ready;             // `Removed` events that may be taken
  StreamCounts removals_taken;             // `Removed` taken, its reset outcome not yet
  // Retiring streams: the last TSN of each older generation, oldest first.
  std::map<uint16_t, std::deque<uint32_t>> stream_boundaries;
  // FORWARD-TSN skips kept for a later generation of a stream.
  std::map<uint16_t, std::deque<DeferredSkip>> deferred_skips;
  // Received chunks whose data waits outside their stream; they also sit in
  // `received_queue` until the cumulative TSN passes them.
  std::map<uint32_t, ChunkPayloadData> held_chunks;
  bool resend_reconfig = false;  // the Reconfig timer asks for the outstanding request again

 private:
  // What one chunk handler tells the packet loop.
  enum class Flow { Continue, Stop };

  // The packet loop over `chunks` (boxed records or DATA by value) of the
  // packet whose header `header` holds.
  template <class Chunks>
  void handle_chunks(const Packet& header, const Chunks& chunks, Instant now);
  SctpResult<Flow> handle_chunk(const Packet& packet, const Chunk& chunk, Instant now);
  SctpResult<void> handle_init(const Packet& packet, const ChunkInit& init);
  SctpResult<void> handle_init_ack(const Packet& packet, const ChunkInit& init, Instant now);
  void handle_init_params(uint32_t initial_tsn, uint32_t a_rwnd, const ParamList& params);
  void handle_cookie_echo(const ChunkCookieEcho& echo);
  void handle_heartbeat(const ChunkHeartbeat& heartbeat);
  void handle_shutdown();
  void handle_shutdown_ack();
  void handle_shutdown_complete();
  void enter_established();
  // Whether DATA written on this side is unsent or awaits acknowledgement.
  bool data_outstanding() const { return !inflight_queue.empty() || !pending_queue.empty(); }

  SctpResult<void> receive_data_chunk(const ChunkPayloadData& chunk);
  // FORWARD-TSN intake (RFC 3758 section 3.6, RFC 8260 section 2.3.1).
  SctpResult<void> handle_forward_tsn(const ChunkForwardTsn& chunk);
  SctpResult<void> handle_i_forward_tsn(const ChunkIForwardTsn& chunk);
  // Whether the chunk may be taken in: answers a peer that never announced
  // FORWARD-TSN, and acknowledges an outdated one at once.
  bool accept_forward_tsn(uint32_t new_cumulative_tsn);
  SctpResult<void> finish_forward_tsn();
  void skip_ordered_stream(uint16_t id, uint16_t ssn);
  void skip_unordered_stream(uint16_t id, uint32_t tsn);
  void skip_unordered_all_streams(uint32_t tsn);
  SctpResult<void> advance_cumulative_tsn(bool immediate_sack);
  // The receive window's rule for a new chunk: with no credit only a chunk
  // that fills a gap is taken.
  bool window_takes(const ChunkPayloadData& chunk) const;

  // Stream reset (association_reset.cpp).
  SctpResult<void> handle_reconfig(const ChunkReconfig& chunk);
  SctpResult<void> handle_reconfig_param(const Param& param);
  SctpResult<void> process_peer_reset(const ParamOutgoingResetRequest& request, bool answer_in_progress);
  SctpResult<void> perform_ready_peer_resets();
  void finish_reset_request(uint32_t rsn, ResetOutcome outcome);
  void send_reset_request(Instant now, std::vector<std::vector<uint8_t>>& out);
  std::vector<uint16_t> take_resettable_stream_ids() const;
  // Whether a chunk of `id` waits in the pending or the inflight queue.
  bool stream_has_queued_data(uint16_t id) const;
  // Whether a queued RE-CONFIG packet carrying request `rsn` must wait.
  bool reset_request_must_wait(uint32_t rsn) const;
  // The RE-CONFIG chunk an abort takes along: one request for every stream
  // closed here whose reset has not left, numbered as the peer expects
  // next; null when there is none. One request stays on the wire at a time
  // otherwise; this one goes beside it because nothing will wait for either
  // answer.
  ChunkPtr reset_request_for_abort() const;
  void queue_reconfig_response(uint32_t rsn, ReconfigResult result);
  // The sender last TSN of the pending peer request when it applies to `id`.
  std::optional<uint32_t> pending_reset_tsn(uint16_t id) const;

  // Held chunks (association_held.cpp).
  bool must_hold_chunk(const ChunkPayloadData& chunk) const;
  BoundaryWindow boundary_window(uint16_t id, uint32_t tsn) const;
  // The held chunks of `id` in `window`, in the generation's TSN order.
  std::vector<ChunkPayloadData> collect_window_chunks(uint16_t id, const BoundaryWindow& window) const;
  SctpResult<void> hold_data_chunk(const ChunkPayloadData& chunk);
  SctpResult<void> deliver_data_chunk(const ChunkPayloadData& chunk);
  SctpResult<void> deliver_held_chunks();
  // Hands the held chunk of `tsn` to its stream when it need not wait.
  SctpResult<void> release_held_chunk(uint32_t tsn);
  std::optional<uint32_t> current_boundary(uint16_t id) const;
  void remove_stream_boundary(uint16_t id, uint32_t boundary);
  // Applies the deferred skips of `id` that have become current and pushes
  // `Readable` when that made a message readable.
  void refresh_stream_readability(uint16_t id);
  // Deferred skips (association_refresh.cpp): whether a skip of `id` goes to
  // its queue now, or waits for a later generation.
  bool skip_applies_now(uint16_t id) const;
  // Keeps a skip for a later generation, merged into a record of the same
  // generation, and drops the held chunks the skip makes useless.
  void defer_skip(uint16_t id, const DeferredSkip& skip);
  void prune_held_chunks_for_skip(uint16_t id, DeferredSkip skip);
  void schedule_ack(bool immediate_sack);
  // Whether the state lets SACKs leave (the states whose gathering sends them).
  bool acknowledges_data() const;
  // Moves the SACKs due into `out`, then builds the SACK the state asks for.
  void gather_outbound_sack_packets(std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_control_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_data_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_fast_retransmission_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_new_data_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_shutdown_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  // The chunk as it now sits in flight; null when none may move.
  const ChunkPayloadData* move_pending_to_inflight(Instant now);
  bool pending_head_expired(Instant now) const;
  void emit_packets(std::span<const ChunkPayloadData* const> chunks, std::vector<std::vector<uint8_t>>& out) const;
  SctpResult<void> handle_sack(const ChunkSelectiveAck& sack, Instant now);
  void on_t3_rtx_expiry();
  // Follows the zero-window probe in flight through a SACK: a probe that a
  // SACK found the window shut for is resent once one opens the window.
  void follow_window_probe(uint32_t a_rwnd, Instant now);
  // Books one more send of a chunk in flight.
  void note_resend(ChunkPayloadData& chunk);
  bool is_timed_repair(const ChunkPayloadData& chunk, Instant now) const;
  // The token test of a send pass: false (and the pacer waiting) when the
  // tokens are used up; always true without a pacer.
  bool pacer_allows_send(Instant now);
  void pacer_spend(Instant now, uint64_t bytes);
  void release_buffered_amount(uint16_t id, uint64_t message_id, int64_t bytes);
  // With nothing left to send or to acknowledge, a pending shutdown takes
  // its next step (RFC 9260 section 9.2).
  void complete_drained_shutdown();

  // Partial reliability on the sending side: chunks past their retransmission
  // count or lifetime are given up with their whole message, and the peer is
  // told with FORWARD-TSN. Nothing is abandoned unless the peer supports it.
  void stamp_pending_deadlines(Instant now);
  void abandon_expired_chunks(Instant now);
  // Whether the chunk in flight under `tsn` is abandoned, now or before.
  bool abandon_if_expired(uint32_t tsn, Instant now);
  bool is_chunk_expired(uint32_t tsn, Instant now);
  // Abandons the message of the chunk in flight under `tsn`: its stream and
  // the bytes released, none without such a chunk.
  std::optional<std::pair<uint16_t, int64_t>> abandon_message_of_tsn(uint32_t tsn);
  std::pair<uint16_t, int64_t> abandon_message(uint64_t message_id, uint16_t stream_id);
  // Drops the expired head message of the pending queue before any of it was sent.
  void drop_expired_pending_head();
  void update_advanced_peer_ack_point();
  void gather_outbound_forward_tsn_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  // A packet of this association's ports and the peer's tag holding `chunk`.
  Packet packet_of(ChunkPtr chunk) const;
  void queue(ChunkPtr chunk) { control_packets.push_back(packet_of(std::move(chunk))); }

  std::shared_ptr<RandomSource> random_;
  // handle_packet's DATA chunks of the packet at hand.
  std::vector<ChunkPayloadData> intake_data_;
  // What gap blocks have acknowledged above the cumulative TSN.
  AckedRanges gap_acked_;
  // handle_sack's bytes acknowledged per stream id.
  std::vector<std::pair<uint16_t, uint64_t>> sack_credits_;
};

}  // namespace telvo::sctp
