#pragma once
// What a carrier's I/O thread and its command paths share under the state
// lock: the engine session, the sockets, the TURN clients, the lane table
// and the flags, with the operations that drive the engine and move its
// outputs to the sockets and to the event forwarder.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carrier/carrier.h"
#include "carrier/carrier_error.h"
#include "carrier/ice_server.h"
#include "carrier/io/host_socket.h"
#include "carrier/io/io_wake.h"
#include "carrier/io/send_batch.h"
#include "carrier/lanes/lane.h"
#include "carrier/page/event_channel.h"
#include "carrier/turn/turn_client.h"
#include "engine/sdp/negotiate/offer.h"
#include "engine/session/rtc.h"

namespace telvo::carrier {

// The carrier's error for an engine error: "WebRTC: " and the engine's text.
CarrierError engine_error_text(const rtc::RtcError& error);

class CarrierState;

// Remote candidates the page may hand one carrier. A browser gathers a few
// per interface, address family and server (a dozen or two on a busy
// machine); each one is paired with every local candidate and checked, so
// a page that adds them for ever must meet an end.
inline constexpr size_t kMaxRemoteCandidates = 256;

// The most lane data that waits for the page per carrier (in the event
// channel and in the page's byte channel). Near it the carrier leaves its
// share of the association's receive window unread, so SCTP flow control
// slows the peer instead of the process filling up; the window reopens as
// the page catches up.
inline constexpr uint64_t kPageBacklogLimit = 4 * 1024 * 1024;

// A freshly built state and the receiving end of its event channel.
struct BuiltState {
  std::unique_ptr<CarrierState> state;
  EventReceiver events;
};

class CarrierState {
 public:
  // Resolves the usable servers, picks the primary local address, binds the
  // primary socket and (unless relay-only) the interface sockets, builds the
  // engine session with the carrier's configuration, registers the host
  // candidates, makes one TURN/STUN client per usable server and the event
  // channel. Blocking: name resolution and socket calls.
  static std::expected<BuiltState, CarrierError> build(const std::vector<IceServer>& servers, bool relay_only);

  // Sends queued TURN messages, reports new local candidates, drains every
  // engine output, and gives the instant the carrier next needs attention.
  Instant pump(Instant now);
  // Runs the TURN clients' timers and the engine's timed work.
  void handle_timeout(Instant now);
  // One datagram read from the socket bound on `local`: to a TURN/STUN
  // client when it is that client's, else to the engine unless relay-only.
  // Nothing is pumped here: the I/O thread pumps after the reads that
  // `BatchPumps` picks, so the answers to what came in between (one SACK
  // for a whole run) leave together.
  void on_received(const SocketAddr& local, const SocketAddr& source, std::span<const uint8_t> bytes,
                   Instant received);
  // Gives one received datagram to the engine, without pumping (see
  // `on_received`). A datagram the engine cannot classify is dropped.
  void handle_datagram(const SocketAddr& source, const SocketAddr& destination, std::span<const uint8_t> bytes,
                       Instant now);
  // Sends an engine datagram out of the socket or relay that owns its
  // source. Direct datagrams wait in the send batch until the drain that
  // gave them ends.
  void transmit(rtc::Transmit transmit, Instant now);
  // Closes once: resets the lanes' streams, sends what the engine still has,
  // then the association's ABORT and the DTLS close_notify, switches the
  // engine off, releases the relay allocations and emits `Closed` with
  // `reason`. Bounded: the engine is polled at most 64 times before the
  // abort and 64 after it, and nothing waits for the peer.
  void close(std::string_view reason);
  // Sends every queued STUN/TURN message to its server, oldest first.
  void flush_turn_queues();
  // Writes one message on `lane` when the carrier's send limit and the
  // engine's room take it ("mv": the engine's room alone); nothing is
  // pumped. The refusals of `Carrier::try_send`.
  std::expected<SendOutcome, CarrierError> offer(Lane lane, std::span<const uint8_t> message);
  // Offers what waits in the lane queues (their lock held) and, after a
  // buffered-amount-low report, tells the forwarder the lanes' amounts.
  void drain_lanes(std::array<LaneQueue, kLaneCount>& queues);
  // The bytes `lane`'s channel holds in the engine; 0 without a channel.
  uint64_t channel_buffered(Lane lane);
  // A lane's channel reported its buffered amount low since the last drain.
  bool buffered_low_pending() const { return buffered_low_pending_; }
  // Hands an event to the forwarder; dropped once the forwarder is gone.
  void emit(CarrierEvent event) { events_.send(std::move(event)); }

  // The engine session and what the command paths read beside it.
  rtc::Rtc& rtc() { return *rtc_; }
  const std::optional<rtc::ChannelId>& lane_channel(Lane lane) const { return lanes_[lane_index(lane)]; }
  void set_lane_channel(Lane lane, rtc::ChannelId id) { lanes_[lane_index(lane)] = id; }
  const std::optional<rtc::SctpRateSample>& rate_sample() const { return rate_sample_; }
  std::optional<sdp::PendingOffer> take_pending_offer() { return std::exchange(pending_offer_, std::nullopt); }
  void set_pending_offer(sdp::PendingOffer offer) { pending_offer_ = std::move(offer); }
  const std::string& mid() const { return mid_; }
  void set_mid(std::string mid) { mid_ = std::move(mid); }
  // Counts one more remote candidate from the page; false once the carrier
  // holds `kMaxRemoteCandidates`, and then nothing is counted.
  bool take_remote_candidate_slot() {
    if (remote_candidates_ >= kMaxRemoteCandidates) return false;
    ++remote_candidates_;
    return true;
  }
  // Only for a candidate that took a slot, so the list is bounded too.
  void add_remote_relay_address(const SocketAddr& address) { remote_relay_addresses_.push_back(address); }
  bool closed() const { return closed_; }
  Instant latest_engine_time() const { return latest_engine_time_; }
  // The primary socket first, then the interface sockets.
  std::vector<const HostSocket*> sockets() const;
  const std::vector<TurnClient>& turn_clients() const { return turn_clients_; }

  // The parts `build` puts together.
  CarrierState(std::unique_ptr<rtc::Rtc> rtc, EventSender events, HostSocket primary,
               std::vector<HostSocket> interfaces, std::vector<TurnClient> turn_clients, bool relay_only, Instant now);

 private:
  void gather_candidates();
  Instant drain_engine(Instant now);
  void on_engine_event(rtc::Event::Value& event);
  std::optional<Lane> lane_of(rtc::ChannelId id) const;
  bool path_is_relayed(const rtc::SelectedPairStats& pair) const;
  void send_from(int fd, const SocketAddr& to, std::span<const uint8_t> bytes) const;
  OptInstant turn_deadline() const;
  // Sends what the engine gives until its next deadline, at most 64
  // outputs; events are dropped. For the close only.
  void send_pending_transmits(Instant now);
  // Counts what waits for the page against the receive window; true when
  // the held amount changed.
  bool hold_for_page();

  std::unique_ptr<rtc::Rtc> rtc_;
  std::array<std::optional<rtc::ChannelId>, kLaneCount> lanes_;
  std::optional<rtc::SctpRateSample> rate_sample_;
  EventSender events_;
  std::optional<sdp::PendingOffer> pending_offer_;
  Instant latest_engine_time_;
  HostSocket primary_;
  std::vector<HostSocket> interfaces_;
  std::vector<TurnClient> turn_clients_;
  SendBatch send_batch_;
  std::string mid_ = "0";
  std::vector<SocketAddr> remote_relay_addresses_;
  size_t remote_candidates_ = 0;
  uint8_t open_lanes_ = 0;
  bool relay_only_ = false;
  bool closed_ = false;
  bool candidates_ended_ = false;
  bool buffered_low_pending_ = false;
  uint32_t held_for_page_ = 0;
};

// The carrier's state behind its lock, and the stop flag beside it that the
// carrier's final release sets without taking the lock. Shared by the
// `Carrier` and its I/O thread.
struct SharedState {
  explicit SharedState(std::unique_ptr<CarrierState> s) : state(std::move(s)) {}
  std::mutex lock;
  std::unique_ptr<CarrierState> state;
  std::atomic<bool> stop{false};
  // Planned and asked for under `lock`; the final release wakes it without.
  IoWake wake;
  // Commands waiting for `lock`: the I/O thread lets them in after the
  // engine pass under way instead of holding on for a whole read batch.
  std::atomic<uint32_t> waiting{0};
  // The carrier's lane queues, set once the `Carrier` exists; it outlives the
  // I/O thread, which drains them.
  std::atomic<LaneQueues*> lane_queues{nullptr};
};

// The state lock as a command path takes it: counted in `waiting` until
// held, so the I/O thread yields at its next pass.
class CommandLock {
 public:
  explicit CommandLock(SharedState& shared) : shared_(shared) {
    shared_.waiting.fetch_add(1);
    shared_.lock.lock();
    shared_.waiting.fetch_sub(1);
  }
  ~CommandLock() { shared_.lock.unlock(); }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;

 private:
  SharedState& shared_;
};

}  // namespace telvo::carrier
