#include "carrier/carrier_state.h"

#include <sys/socket.h>

#include <algorithm>

#include "carrier/io/demux.h"
#include "carrier/lanes/lane_channel.h"
#include "carrier/lanes/lane_drain.h"
#include "carrier/lanes/send_limit.h"
#include "carrier/switches.h"
#include "engine/common/text.h"

namespace telvo::carrier {

namespace {

// A lane's channel asks to hear of its buffered amount falling to this.
inline constexpr uint64_t kBufferedLowThreshold = 65'536;
// How long a closed carrier, or one without engine work, may sleep.
inline constexpr Duration kClosedWait = std::chrono::milliseconds(50);
// Outputs a close lets the engine give before it is switched off.
inline constexpr int kClosePolls = 64;
inline constexpr uint8_t kAllLanesOpen = (1u << kLaneCount) - 1;
// How often a carrier that holds data back for the page looks whether the
// page has caught up.
inline constexpr Duration kBacklogCheck = std::chrono::milliseconds(5);

std::optional<RateFigures> figures_of(const std::optional<rtc::SctpRateSample>& sample) {
  if (!sample) return std::nullopt;
  return RateFigures{sample->pacing_rate_kbps, sample->min_rtt_ms, sample->queue_delay_ms,
                     sample->delivery_rate_kbps};
}

}  // namespace

CarrierError engine_error_text(const rtc::RtcError& error) { return CarrierError::webrtc(error.display()); }

CarrierState::CarrierState(std::unique_ptr<rtc::Rtc> rtc, EventSender events, HostSocket primary,
                           std::vector<HostSocket> interfaces, std::vector<TurnClient> turn_clients, bool relay_only,
                           Instant now)
    : rtc_(std::move(rtc)),
      events_(std::move(events)),
      latest_engine_time_(now),
      primary_(std::move(primary)),
      interfaces_(std::move(interfaces)),
      turn_clients_(std::move(turn_clients)),
      relay_only_(relay_only) {}

std::vector<const HostSocket*> CarrierState::sockets() const {
  std::vector<const HostSocket*> all{&primary_};
  for (const HostSocket& s : interfaces_) all.push_back(&s);
  return all;
}

void CarrierState::send_from(int fd, const SocketAddr& to, std::span<const uint8_t> bytes) const {
  sockaddr_storage storage{};
  const socklen_t length = to.to_sockaddr(storage);
  // Errors are the network's business: ICE and the TURN timers try again.
  (void)::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&storage), length);
}

void CarrierState::flush_turn_queues() {
  for (TurnClient& client : turn_clients_) {
    while (auto message = client.pop_transmit()) send_from(primary_.fd.get(), client.server(), *message);
  }
}

void CarrierState::gather_candidates() {
  std::vector<Candidate> gathered;
  const TransportProtocol udp = transport_protocol_udp();
  for (TurnClient& client : turn_clients_) {
    if (!relay_only_) {
      if (auto reflexive = client.take_unreported_server_reflexive()) {
        // No translation on the way: the host candidate already stands for it.
        if (*reflexive != primary_.local) {
          auto c = Candidate::server_reflexive(*reflexive, primary_.local, udp);
          if (c) gathered.push_back(std::move(*c));
        }
      }
    }
    if (auto relayed = client.take_unreported_relayed()) {
      auto c = Candidate::relayed(*relayed, primary_.local, udp);
      if (c) gathered.push_back(std::move(*c));
    }
  }
  for (Candidate& candidate : gathered) {
    if (auto kept = rtc_->add_local_candidate(std::move(candidate))) {
      emit(event::Candidate{kept->to_sdp_string(), mid_});
    }
  }
  if (!candidates_ended_ &&
      std::none_of(turn_clients_.begin(), turn_clients_.end(), [](const TurnClient& c) { return c.is_pending(); })) {
    candidates_ended_ = true;
    emit(event::CandidatesEnd{});
  }
}

void CarrierState::send_pending_transmits(Instant now) {
  for (int i = 0; i < kClosePolls; ++i) {
    auto output = rtc_->poll_output();
    if (!output || std::holds_alternative<rtc::Output::Timeout>(output->value)) break;
    if (auto* t = std::get_if<rtc::Transmit>(&output->value)) transmit(std::move(*t), now);
  }
  send_batch_.flush();
}

OptInstant CarrierState::turn_deadline() const {
  OptInstant earliest;
  for (const TurnClient& client : turn_clients_) {
    const OptInstant t = client.poll_timeout();
    if (t && (!earliest || *t < *earliest)) earliest = t;
  }
  return earliest;
}

Instant CarrierState::pump(Instant now) {
  flush_turn_queues();
  gather_candidates();
  if (closed_) return now + kClosedWait;
  (void)hold_for_page();
  Instant next = drain_engine(now);
  // Data just handed over may have reached the limit; a window that the
  // page reopened is announced at once.
  if (hold_for_page() && !closed_) next = drain_engine(now);
  send_batch_.flush();
  // The page taking data wakes nobody: while data is held back, look again soon.
  if (held_for_page_ > 0) next = std::min(next, now + kBacklogCheck);
  return next;
}

bool CarrierState::hold_for_page() {
  const sctp::Association* association = rtc_->sctp().association();
  if (association == nullptr) return false;
  const uint64_t window = association->receive_buffer_size;
  const uint64_t unheld = kPageBacklogLimit > window ? kPageBacklogLimit - window : 0;
  // Only while something is held back: the page's progress then reaches
  // no one else, since no data flows to the forwarder.
  const uint64_t backlog = events_.backlog(held_for_page_ > 0);
  const auto held = static_cast<uint32_t>(backlog > unheld ? std::min(backlog - unheld, window) : 0);
  if (held == held_for_page_) return false;
  held_for_page_ = held;
  rtc_->hold_received(held);
  return true;
}

Instant CarrierState::drain_engine(Instant now) {
  while (!closed_) {
    auto output = rtc_->poll_output();
    if (!output) {
      close(output.error().display());
      break;
    }
    if (auto* t = std::get_if<rtc::Transmit>(&output->value)) {
      transmit(std::move(*t), now);
    } else if (auto* timeout = std::get_if<rtc::Output::Timeout>(&output->value)) {
      if (auto sample = rtc_->take_sctp_rate_sample()) rate_sample_ = *sample;
      const OptInstant turn = turn_deadline();
      return turn ? std::min(timeout->at, *turn) : timeout->at;
    } else {
      on_engine_event(std::get<rtc::Event>(output->value).value);
    }
  }
  return now + kClosedWait;
}

uint64_t CarrierState::channel_buffered(Lane lane) {
  const auto& id = lanes_[lane_index(lane)];
  return id ? channel_buffered_amount(*rtc_, *id) : 0;
}

std::expected<SendOutcome, CarrierError> CarrierState::offer(Lane lane, std::span<const uint8_t> message) {
  const auto id = lane_channel(lane);
  if (!id) return std::unexpected(CarrierError::webrtc("no channel"));
  if (send_buffer_switch_on() && !lane_never_waits(lane)) {
    uint64_t held = 0;
    for (Lane l : kLanes) held += channel_buffered(l);
    const auto figures = figures_of(rate_sample_);
    // With nothing in the engine a message goes whatever the limit says: the
    // limit may sit below a message the engine takes (no rate figures yet,
    // or a slow rate), and only sending moves the figures, so a refusal
    // then would hold the message and its lane for good.
    if (held > 0 && held + message.size() > send_limit(figures)) return SendOutcome::Refused;
    const sctp::Association* association = rtc_->sctp().association();
    const auto unsent = unsent_limit(figures);
    if (association != nullptr && unsent) {
      // Below the limit a message goes whole, so the pacer always finds the
      // next one waiting when the one before it leaves. A lane counts only
      // its own unsent data: the association's streams take turns, so
      // another lane's backlog holds a message back by one message at most.
      const auto stream = static_cast<uint16_t>(lane_index(lane));
      if (association->pending_queue.stream_bytes(stream) >= *unsent) return SendOutcome::Refused;
    }
  }
  auto written = write_channel(*rtc_, *id, message);
  if (!written) return std::unexpected(CarrierError::webrtc(format("channel {} not open", lane_label(lane))));
  if (!*written) return std::unexpected(engine_error_text(written->error()));
  return **written ? SendOutcome::Sent : SendOutcome::Refused;
}

void CarrierState::drain_lanes(std::array<LaneQueue, kLaneCount>& queues) {
  if (closed_) return;
  (void)drain_lane_queues(queues, [this](Lane lane, std::span<const uint8_t> m) { return offer(lane, m); });
  if (!buffered_low_pending_) return;
  buffered_low_pending_ = false;
  emit(event::Buffered{lane_amounts(queues, [this](Lane lane) { return channel_buffered(lane); })});
}

std::optional<Lane> CarrierState::lane_of(rtc::ChannelId id) const {
  for (Lane lane : kLanes) {
    if (lanes_[lane_index(lane)] == id) return lane;
  }
  return std::nullopt;
}

bool CarrierState::path_is_relayed(const rtc::SelectedPairStats& pair) const {
  for (const TurnClient& client : turn_clients_) {
    if (client.relayed() && *client.relayed() == pair.local) return true;
  }
  return std::find(remote_relay_addresses_.begin(), remote_relay_addresses_.end(), pair.remote) !=
         remote_relay_addresses_.end();
}

void CarrierState::on_engine_event(rtc::Event::Value& value) {
  using E = rtc::Event;
  if (auto* ice = std::get_if<E::IceConnectionStateChange>(&value)) {
    if (ice->state == rtc::IceConnectionState::Disconnected) close("ICE disconnected");
  } else if (auto* open = std::get_if<E::ChannelOpen>(&value)) {
    const auto lane = lane_of(open->id);
    if (!lane) return;
    set_channel_low_threshold(*rtc_, open->id, kBufferedLowThreshold);
    const uint8_t before = open_lanes_;
    open_lanes_ |= static_cast<uint8_t>(1u << lane_index(*lane));
    if (before != kAllLanesOpen && open_lanes_ == kAllLanesOpen) emit(event::Open{});
  } else if (auto* data = std::get_if<rtc::ChannelData>(&value)) {
    if (auto lane = lane_of(data->id)) emit(event::Data{*lane, SharedBytes(std::move(data->data))});
  } else if (std::holds_alternative<E::ChannelClose>(value)) {
    close("channel closed");
  } else if (auto* low = std::get_if<E::ChannelBufferedAmountLow>(&value)) {
    // The I/O thread drains the lane queues and reports the amounts at its
    // next turn, with the queues' lock taken before this one.
    if (lane_of(low->id)) buffered_low_pending_ = true;
  } else if (auto* stats = std::get_if<rtc::PeerStats>(&value)) {
    if (stats->selected_pair) emit(event::Path{path_is_relayed(*stats->selected_pair)});
  } else if (std::holds_alternative<E::TransportClosed>(value)) {
    // The peer's DTLS close or a lost association: nothing can be sent any
    // more, so the page must hear of it rather than meet a silent carrier.
    close("transport closed");
  }
}

void CarrierState::on_received(const SocketAddr& local, const SocketAddr& source, std::span<const uint8_t> bytes,
                               Instant received) {
  const Demuxed d = demultiplex(turn_clients_, primary_.local, relay_only_, local, source, bytes, received);
  switch (d.kind) {
    case Demuxed::Kind::Consumed: break;
    case Demuxed::Kind::Engine: handle_datagram(d.source, d.destination, d.payload, received); break;
    case Demuxed::Kind::Dropped: break;
  }
}

void CarrierState::handle_datagram(const SocketAddr& source, const SocketAddr& destination,
                                   std::span<const uint8_t> bytes, Instant now) {
  auto receive = rtc::Receive::create(TransportProtocol::udp, source, destination, SharedBytes::copy_of(bytes));
  if (!receive) return;
  latest_engine_time_ = std::max(latest_engine_time_, now);
  // A refused datagram is simply lost; the engine stays usable.
  (void)rtc_->handle_input(rtc::Input::received(now, std::move(*receive)));
}

void CarrierState::handle_timeout(Instant now) {
  latest_engine_time_ = std::max(latest_engine_time_, now);
  for (TurnClient& client : turn_clients_) client.handle_timeout(now);
  if (auto done = rtc_->handle_input(rtc::Input::timeout(now)); !done) close(done.error().display());
}

void CarrierState::transmit(rtc::Transmit t, Instant now) {
  const WayOut way = way_out(t.source, primary_.local, interfaces_, turn_clients_);
  switch (way.kind) {
    case WayOut::Kind::Primary: send_batch_.add(primary_.fd.get(), t.destination, std::move(t.contents)); break;
    case WayOut::Kind::Host:
      send_batch_.add(interfaces_[way.index].fd.get(), t.destination, std::move(t.contents));
      break;
    case WayOut::Kind::Relay: {
      TurnClient& client = turn_clients_[way.index];
      std::vector<uint8_t> wire;
      if (client.relay_send(t.destination, t.contents, now, wire)) send_from(primary_.fd.get(), client.server(), wire);
      while (auto message = client.pop_transmit()) send_from(primary_.fd.get(), client.server(), *message);
      break;
    }
    case WayOut::Kind::None: break;
  }
}

void CarrierState::close(std::string_view reason) {
  if (closed_) return;
  closed_ = true;
  const Instant now = std::max(monotonic_now(), latest_engine_time_);
  for (const auto& id : lanes_) {
    if (id) close_channel(*rtc_, *id);
  }
  // The resets leave first, with any answer to a reset the peer asked for
  // before the close. Those that cannot leave yet (behind the request that
  // answered the peer's reset of one lane, or behind a lane's data) go in
  // the ABORT's own packet, ahead of it. The engine is switched off below
  // and reads nothing more, so the peer's own half of each reset (RFC 8831
  // section 6.7) could never be answered: the ABORT ends the association at
  // the peer at once, every channel with it, instead of leaving them
  // closing until the peer's reset gives up. The close_notify comes after it.
  send_pending_transmits(now);
  rtc_->abort();
  send_pending_transmits(now);
  rtc_->disconnect();
  for (TurnClient& client : turn_clients_) {
    if (client.relayed()) client.deallocate(now);
  }
  flush_turn_queues();
  emit(event::Closed{std::string(reason)});
}

}  // namespace telvo::carrier
