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
#include <span>
#include <vector>

#include "engine/common/random.h"
#include "engine/common/shared_bytes.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/sctp/association_stream.h"
#include "engine/sctp/association_types.h"
#include "engine/sctp/chunk_init.h"
#include "engine/sctp/error.h"
#include "engine/sctp/packet.h"
#include "engine/sctp/payload_queue.h"
#include "engine/sctp/pending_queue.h"
#include "engine/sctp/transport_config.h"

namespace telvo::sctp {

struct ChunkCookieEcho;
struct ChunkHeartbeat;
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
  // Takes the oldest event; when none is left, a pending timer failure as
  // a `Failed` event (once).
  std::optional<AssociationEvent> poll_event();

  // --- Streams (RFC 8831 data channels ride on them) ---

  // Creates (or replaces) the entry of `id`; `notify` pushes `Accepted`.
  // False when the generation counter is exhausted.
  bool open_stream(uint16_t id, bool notify);
  // The engine's open of a data channel's stream: `ErrStreamAlreadyExist`
  // when the id has an entry.
  SctpResult<void> open_local_stream(uint16_t id);
  // Whether messages sent from now on are unordered, and their reliability.
  SctpResult<void> stream_set_reliability(uint16_t id, bool unordered, ReliabilityType type, uint32_t value);
  SctpResult<void> stream_set_buffered_amount_low(uint16_t id, uint64_t threshold);
  // Fragments one message into the pending queue; returns its length.
  SctpResult<size_t> stream_write(uint16_t id, std::span<const uint8_t> bytes, PayloadProtocolIdentifier ppid);
  bool stream_is_writable(uint16_t id) const;
  bool stream_is_readable(uint16_t id) const;
  SctpResult<uint64_t> stream_buffered_amount(uint16_t id) const;
  // Takes the next deliverable message of `id` and counts it; aborts the
  // association when the read leaves the receive side stalled.
  std::optional<ReassembledMessage> read_message(uint16_t id);

  // --- Receive path (RFC 4960 sections 6.2, 6.9) ---

  // The free receive buffer: what the next SACK advertises.
  uint32_t receive_window_credit() const;
  // Nothing can move: the window is shut by data no one can read.
  bool is_receive_stalled() const;

  // --- Send path (RFC 4960 sections 6.1, 6.3, 7) ---

  // One measured round trip in milliseconds.
  void update_rto(uint64_t rtt_ms);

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

  // Acknowledgement scheduling (RFC 4960 section 6.2).
  enum class AckState : uint8_t { Idle = 0, Immediate = 1, Delayed = 2 };
  bool ack_delay_requested = false;
  bool ack_now_requested = false;
  AckState ack_state = AckState::Idle;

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
  uint64_t srtt_ms = 0;
  double rttvar_ms = 0;

  // Diagnostics.
  uint64_t ack_expiries = 0;
  uint64_t data_chunks_received = 0;
  uint64_t sacks_received = 0;
  uint64_t t3_expiries = 0;
  uint64_t fast_retransmissions = 0;

  // A timer that reached its retransmission limit.
  std::optional<SctpError> pending_error;

 private:
  // What one chunk handler tells the packet loop.
  enum class Flow { Continue, Stop };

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
  // Whether DATA sent by this side awaits acknowledgement.
  bool data_in_flight() const { return !inflight_queue.empty(); }

  SctpResult<void> receive_data_chunk(const ChunkPayloadData& chunk);
  SctpResult<void> advance_cumulative_tsn(bool immediate_sack);
  void schedule_ack(bool immediate_sack);
  void gather_outbound_sack_packets(std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_control_packets(std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_data_packets(std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_fast_retransmission_packets(std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_new_data_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  void gather_outbound_shutdown_packets(Instant now, std::vector<std::vector<uint8_t>>& out);
  std::optional<ChunkPayloadData> move_pending_to_inflight(Instant now);
  void emit_packets(std::vector<ChunkPayloadData> chunks, std::vector<std::vector<uint8_t>>& out) const;
  SctpResult<void> handle_sack(const ChunkSelectiveAck& sack, Instant now);
  void on_t3_rtx_expiry();
  void release_buffered_amount(uint16_t id, uint64_t message_id, int64_t bytes);
  // A packet of this association's ports and the peer's tag holding `chunk`.
  Packet packet_of(ChunkPtr chunk) const;
  void queue(ChunkPtr chunk) { control_packets.push_back(packet_of(std::move(chunk))); }

  std::shared_ptr<RandomSource> random_;
};

}  // namespace telvo::sctp
