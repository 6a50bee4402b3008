// The output loop: one pass picks the next output in a fixed order (ICE
// events, DTLS timer and output, SCTP through DTLS, association and channel
// events, statistics, ICE transmits, datagrams on the send path).
#include <algorithm>
#include <utility>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/session/rtc.h"

namespace telvo::rtc {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The largest datagram a DTLS engine may ask room for: a full UDP payload.
constexpr size_t kMaxDtlsDatagram = 65535;

Output event_output(Event::Value value) { return Output{Event{std::move(value)}}; }

}  // namespace

std::expected<Output, RtcError> Rtc::poll_output() {
  for (;;) {
    Pass pass = do_poll_output();
    if (!pass) return std::unexpected(std::move(pass.error()));
    if (auto* out = std::get_if<Output>(&*pass)) {
      if (auto* transmit = std::get_if<Transmit>(&out->value)) sent_bytes_ += transmit->contents.size();
      return std::move(*out);
    }
  }
}

Rtc::Pass Rtc::do_poll_output() {
  if (state_ == RtcState::Closed) return Output{Output::Timeout{not_happening()}};
  if (!output_dirty_) return timeout_output();

  if (auto pass = poll_ice_events()) return std::move(*pass);
  if (auto pass = poll_dtls()) return std::move(*pass);
  if (sctp_.started()) {
    if (auto pass = poll_sctp()) return std::move(*pass);
  }
  if (auto pass = poll_close_notify()) return std::move(*pass);
  if (auto event = poll_media()) return Output{std::move(*event)};
  if (auto event = stats_poll_event()) return Output{std::move(*event)};
  if (auto stun = ice_.poll_transmit()) {
    return Output{Transmit{stun->proto, stun->source, stun->destination, std::move(stun->contents)}};
  }
  if (auto out = poll_send_path()) return std::move(*out);

  output_dirty_ = false;
  return timeout_output();
}

std::optional<Rtc::Pass> Rtc::poll_ice_events() {
  while (auto event = ice_.poll_event()) {
    if (auto* nominated = std::get_if<IceAgentEvent::NominatedSend>(&event->value)) {
      send_path_ = SendPath{nominated->proto, nominated->source, nominated->destination};
    } else if (auto* change = std::get_if<IceAgentEvent::IceConnectionStateChange>(&event->value)) {
      return Pass(event_output(Event::IceConnectionStateChange{change->state}));
    }
  }
  return std::nullopt;
}

std::optional<Rtc::Pass> Rtc::poll_dtls() {
  if (dtls_timer_ && *dtls_timer_ <= last_now_) {
    dtls_timer_.reset();
    const bool instance_timer = !std::exchange(dtls_repoll_, false);
    if (auto timed = instance_timer ? dtls_.handle_timeout(last_now_) : std::expected<void, DtlsError>(); !timed) {
      state_ = RtcState::Closed;
      return Pass(std::unexpected(RtcError::dtls(timed.error())));
    }
  }
  if (!dtls_.active()) {
    dtls_timer_ = not_happening();
    return std::nullopt;
  }

  // Due at once: the instance is polled again before a packet leaves,
  // without a timer step it did not ask for.
  auto packet_queued = [&] {
    dtls_timer_ = beginning_of_time();
    dtls_repoll_ = true;
  };
  if (auto datagram = dtls_.take_datagram()) {
    dtls_outgoing_.push_back(std::move(*datagram));
    packet_queued();
    return std::nullopt;
  }
  bool connected_now = false;
  for (;;) {
    auto out = dtls_.poll_output(dtls_buffer_);
    if (!out) break;
    enum class Next { Continue, Stop };
    std::optional<Pass> result;
    const Next next = std::visit(
        Overloaded{
            [&](DtlsOutput::Packet& packet) {
              dtls_outgoing_.emplace_back(dtls_buffer_.begin(),
                                          dtls_buffer_.begin() + static_cast<std::ptrdiff_t>(packet.length));
              packet_queued();
              return Next::Stop;
            },
            [&](DtlsOutput::BufferTooSmall& small) {
              // The instance keeps the datagram: poll again with room for
              // it. A request that cannot be met is the engine's fault.
              if (small.needed <= dtls_buffer_.size() || small.needed > kMaxDtlsDatagram) {
                result = Pass(std::unexpected(RtcError::dtls(DtlsError{
                    DtlsError::Kind::Io,
                    {CryptoError::Kind::Other, format("Unexpected DTLS output: BufferTooSmall({})", small.needed)},
                    false})));
                return Next::Stop;
              }
              dtls_buffer_.resize(small.needed);
              return Next::Continue;
            },
            [&](DtlsOutput::Timeout& timeout) {
              dtls_timer_ = timeout.at;
              return Next::Stop;
            },
            [&](DtlsOutput::Connected&) {
              if (!dtls_connected_) connected_now = dtls_connected_ = true;
              return Next::Continue;
            },
            [&](DtlsOutput::PeerCert& cert) {
              auto checked = dtls_.check_peer_cert(cert.der, fingerprint_verification_, *crypto_);
              if (!checked) {
                state_ = RtcState::Closed;
                result = Pass(std::unexpected(RtcError::remote_sdp(checked.error())));
                return Next::Stop;
              }
              return Next::Continue;
            },
            [&](DtlsOutput::KeyingMaterial& keying) {
              fatal_unless(dtls_.active().has_value(), "DTLS must be inited by now");
              // The contexts derive their own session keys; the exported
              // material is wiped when this output is released.
              media_.set_keying_material(*crypto_, keying.profile, keying.bytes, *dtls_.active());
              return Next::Continue;
            },
            [&](DtlsOutput::ApplicationData& data) {
              sctp_intake(std::move(data.bytes));
              return Next::Continue;
            },
            [&](DtlsOutput::CloseNotify&) {
              result = transport_closed();
              return Next::Stop;
            },
        },
        out->value);
    if (result) return result;
    if (next == Next::Stop) break;
  }
  if (connected_now) return Pass(event_output(Event::Connected{}));
  return std::nullopt;
}

std::optional<Rtc::Pass> Rtc::poll_sctp() {
  for (;;) {
    channels_remove_closed();

    // Outgoing SCTP: the packets still queued, else the endpoint's own
    // replies, else what the association gathers; one datagram into DTLS
    // per pass. The queue is kept, so a pass allocates nothing for it.
    if (pushed_back_.empty()) {
      if (auto replies = sctp_.endpoint.take_replies(); !replies.empty()) {
        pushed_back_.assign(std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end()));
      } else if (auto* association = sctp_.association()) {
        auto packets = association->gather_outbound(last_now_);
        rate_sample_ = sctp_.rate_sample(last_now_);
        pushed_back_.assign(std::make_move_iterator(packets.begin()), std::make_move_iterator(packets.end()));
      }
    }
    if (!pushed_back_.empty()) {
      auto sent = dtls_.send_application_data(pushed_back_.front());
      if (!sent && sent.error().would_block) return std::nullopt;
      // Taken, refused while closing, or failed: either way this one is done.
      pushed_back_.pop_front();
      if (sent || state_ == RtcState::Closing) return Pass(Again{});
      return Pass(std::unexpected(RtcError::dtls(sent.error())));
    }

    auto* association = sctp_.association();
    if (association == nullptr) return std::nullopt;

    bool connected = false;
    while (auto event = association->poll_event()) {
      if (event->kind == sctp::AssociationEventKind::Connected) {
        association->max_outbound_message_size = sctp_.remote_max_message_size;
        sctp_.established = true;
        connected = true;
        break;
      }
      if (event->kind == sctp::AssociationEventKind::Terminated) {
        channels_on_association_lost();
        return transport_closed();
      }
      if (event->kind == sctp::AssociationEventKind::Stream) {
        if (auto yielded = channels_on_stream_event(event->stream)) return Pass(Output{std::move(*yielded)});
      }
    }
    if (connected) continue;
    if (!sctp_.established) return std::nullopt;

    ChannelPass pass = channels_pass();
    if (pass.event) return Pass(Output{std::move(*pass.event)});
    if (pass.acted) continue;
    if (channels_take_reset_done()) continue;
    return std::nullopt;
  }
}

Rtc::Pass Rtc::transport_closed() {
  auto closed = close();
  if (!closed) return Pass(std::unexpected(closed.error()));
  // The peer's ABORT and its close_notify both say the transport is gone:
  // the caller hears it once.
  if (std::exchange(transport_closed_reported_, true)) return Pass(Again{});
  return Pass(event_output(Event::TransportClosed{}));
}

std::optional<Output> Rtc::poll_send_path() {
  if (!send_path_) {
    media_.clear_feedback();
    return std::nullopt;
  }
  std::vector<uint8_t> datagram;
  if (!dtls_outgoing_.empty()) {
    datagram = std::move(dtls_outgoing_.front());
    dtls_outgoing_.pop_front();
  } else if (auto media = media_.poll_datagram(last_now_)) {
    datagram = std::move(*media);
  } else {
    return std::nullopt;
  }
  return Output{Transmit{send_path_->proto, send_path_->source, send_path_->destination, std::move(datagram)}};
}

Output Rtc::timeout_output() { return Output{Output::Timeout{poll_timeout()}}; }

Instant Rtc::poll_timeout() {
  if (timeout_dirty_) {
    OptInstant earliest;
    auto take = [&](OptInstant candidate) {
      if (candidate && (!earliest || *candidate < *earliest)) earliest = candidate;
    };
    take(stats_poll_timeout());
    take(dtls_timer_);
    take(ice_.poll_timeout());
    if (const auto* association = sctp_.association()) take(association->poll_timeout());
    if (sctp_.started()) take(channels_poll_timeout());
    // After a close only the queued RTCP (the goodbyes) is left to send.
    if (!close_requested_) {
      take(media_.media_deadline());
    } else if (!media_.feedback().empty()) {
      take(beginning_of_time());
    }
    cached_timeout_ = earliest ? std::max(*earliest, last_now_) : not_happening();
    timeout_dirty_ = false;
  }
  if (state_ == RtcState::Closing && dtls_close_sent_ && close_requested_ && dtls_outgoing_.empty() &&
      dtls_.instance().is_closed() && media_.feedback().empty()) {
    state_ = RtcState::Closed;
    return not_happening();
  }
  return cached_timeout_;
}

void Rtc::begin_closing() {
  close_requested_ = true;
  state_ = RtcState::Closing;
  // From here on only RTCP leaves the media session.
  media_.close();
}

std::expected<void, RtcError> Rtc::close() {
  if (state_ == RtcState::Closed) return {};
  mark_both_dirty();
  if (state_ == RtcState::Alive) {
    if (auto* association = sctp_.association()) {
      using sctp::AssociationState;
      const auto s = association->state;
      if (s == AssociationState::CookieWait || s == AssociationState::CookieEchoed ||
          s == AssociationState::Established) {
        if (auto shut = association->shutdown(); !shut) return std::unexpected(RtcError::sctp(shut.error()));
      }
    }
    begin_closing();
    // The send streams end with the session: the peer hears it before
    // DTLS closes.
    media_.queue_goodbyes(last_now_);
  }
  return {};
}

void Rtc::abort() {
  if (state_ == RtcState::Closed) return;
  mark_both_dirty();
  // The abort empties the association's queue: a caller whose stream
  // resets must reach the peer polls them out before it aborts. Packets
  // already gathered, and datagrams DTLS has sealed but the caller has not
  // taken, are dropped too: under a bulk transfer they would hold the ABORT
  // and the close_notify back behind data the abort discards anyway.
  pushed_back_.clear();
  dtls_outgoing_.clear();
  if (auto* association = sctp_.association()) association->abort_user_initiated();
  if (state_ == RtcState::Alive) begin_closing();
}

std::optional<Rtc::Pass> Rtc::poll_close_notify() {
  if (state_ != RtcState::Closing || dtls_close_sent_) return std::nullopt;
  // SCTP packets refused by a closed DTLS connection would be lost: the
  // SHUTDOWN or ABORT goes first, and the poll only gets here once the SCTP
  // step has nothing more to hand DTLS. Before DTLS is up nothing queued can
  // leave, so nothing is waited for.
  if (dtls_connected_ && !pushed_back_.empty()) return std::nullopt;
  // The goodbyes too: a peer that has read the close_notify stops reading.
  if (send_path_ && !media_.feedback().empty()) return std::nullopt;
  if (auto closed = dtls_.instance().close(); !closed) {
    return Pass(std::unexpected(RtcError::dtls(DtlsError::engine(closed.error()))));
  }
  dtls_close_sent_ = true;
  // The close_notify is the instance's output: poll it before anything else.
  dtls_timer_ = beginning_of_time();
  dtls_repoll_ = true;
  return Pass(Again{});
}

void Rtc::disconnect() { state_ = RtcState::Closed; }

}  // namespace telvo::rtc
