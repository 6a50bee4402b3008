/*
 * Takes datagrams and timeouts into the session and runs its timed work. Receive::create sorts a
 * datagram by its leading bytes and length; handle_input then passes it to ICE, DTLS or the media
 * session and normally ends in handle_timeout with the same instant, so traffic also drives due
 * work. DTLS, RTP and RTCP are dropped and counted until ICE has discovered their source. Steps
 * that may change output or deadlines raise the dirty flags.
 */
#include "engine/session/rtc.h"

namespace telvo::rtc {

namespace {

std::unexpected<RtcError> invalid_data(std::string text) {
  return std::unexpected(RtcError::io(IoError{IoError::Kind::InvalidData, std::move(text)}));
}

}  // namespace

std::expected<Receive, RtcError> Receive::create(TransportProtocol proto, SocketAddr source, SocketAddr destination,
                                                 SharedBytes bytes) {
  const std::span<const uint8_t> view = bytes.span();
  const size_t n = view.size();
  if (n == 0 || view.data() == nullptr) return invalid_data("Empty datagram");
  // The leading bytes are read before `bytes` is moved into its class below; `view` must not be
  // relied on after that move.
  const uint8_t b0 = view[0];
  Receive receive{proto, source, destination, Dtls{}};
  if (b0 <= 1 && n >= 20) {
    auto message = StunMessage::parse_shared(std::move(bytes));
    if (!message) return std::unexpected(RtcError::net(NetError{NetError::Kind::Stun, {}, message.error()}));
    receive.contents = std::move(*message);
  } else if (b0 >= 20 && b0 <= 63) {
    receive.contents = Dtls{std::move(bytes)};
  } else if (b0 >= 128 && b0 <= 191 && n >= 3) {
    const uint8_t b1 = view[1];
    // Both ranges are the low seven bits 64..95, with the top bit clear or set. An RTCP sender
    // report has 200, which is 72 + 128, while 224 is payload type 96 with the RTP marker and
    // stays RTP.
    const bool rtcp = (b1 >= 64 && b1 <= 95) || (b1 >= 192 && b1 <= 223);
    if (rtcp) {
      receive.contents = Rtcp{std::move(bytes)};
    } else {
      receive.contents = Rtp{std::move(bytes)};
    }
  } else {
    return invalid_data("Unknown datagram");
  }
  return receive;
}

std::expected<void, RtcError> Rtc::handle_input(Input input) {
  if (state_ == RtcState::Closed) return {};
  if (auto* timeout = std::get_if<Input::Timeout>(&input.value)) return handle_timeout(timeout->now);

  auto& received = std::get<Input::Received>(input.value);
  const Receive& r = received.receive;
  // DTLS and media are taken only from a source that proved itself with an
  // authenticated STUN message: the peer's DTLS always follows its checks,
  // and an off-path host cannot break the handshake with an early record.
  const bool validated = ice_.has_discovered(r.proto, r.source);
  if (const auto* stun = std::get_if<StunMessage>(&r.contents)) {
    ice_.handle_stun(received.now, r.proto, r.source, r.destination, *stun);
    mark_both_dirty();
  } else if (const auto* dtls = std::get_if<Receive::Dtls>(&r.contents)) {
    // Counted ahead of the source check, so dropped datagrams are included in the total; STUN
    // messages are not added here.
    received_bytes_ += dtls->bytes.size();
    if (!validated) {
      ++dropped_unvalidated_;
    } else {
      auto handled = dtls_.handle_receive(dtls->bytes);
      // Marked before the result is checked, so a failed handshake step still gets its output
      // polled. The error return skips the timed work below.
      mark_both_dirty();
      if (!handled) return std::unexpected(RtcError::dtls(handled.error()));
    }
  } else if (const auto* rtcp = std::get_if<Receive::Rtcp>(&r.contents)) {
    received_bytes_ += rtcp->bytes.size();
    if (!validated) {
      ++dropped_unvalidated_;
    } else {
      media::DirtyGuard guard;
      if (media_.handle_rtcp(received.now, rtcp->bytes.span(), guard)) {
        // Merged with |= so that flags raised by earlier steps survive.
        output_dirty_ |= guard.output_dirty;
        timeout_dirty_ |= guard.timeout_dirty;
      }
    }
  } else {
    const auto& rtp = std::get<Receive::Rtp>(r.contents);
    received_bytes_ += rtp.bytes.size();
    if (!validated) {
      ++dropped_unvalidated_;
    } else {
      // A packet the media path cannot use is counted, never an error: the
      // carrier closes on any error, and one bad packet must not end a call.
      const media::RtpOutcome outcome = media_.handle_rtp(received.now, rtp.bytes.span());
      if (outcome != media::RtpOutcome::Taken) ++dropped_media_;
      if (outcome != media::RtpOutcome::Malformed) mark_both_dirty();
    }
  }
  return handle_timeout(received.now);
}

std::expected<void, RtcError> Rtc::handle_timeout(Instant now) {
  if (unix_time_pending_) {
    // Fixes the process-wide pair of base instant and wall-clock time.
    (void)instant_to_unix_time(now);
    unix_time_pending_ = false;
  }
  // Time never runs backwards here: an older instant does no timed work and is not an error, while
  // an equal one runs the steps again.
  if (now < last_now_) return {};
  last_now_ = now;

  ice_.handle_timeout(now);
  mark_both_dirty();

  if (sctp_.started()) {
    sctp_.now = now;
    channels_remove_closed();
    if (auto* association = sctp_.association()) {
      association->handle_timeout(now);
      if (!association->endpoint_notifications.empty()) {
        association->endpoint_notifications.clear();
        // Any notification unroutes SCTP, whatever it says. `association` is not used after this
        // call.
        sctp_.unroute();
      }
      mark_both_dirty();
    } else {
      timeout_dirty_ = true;
    }
    channels_handle_timeout();
  }

  // The result is held back so that the statistics step runs even when the media step failed.
  auto media = media_handle_timeout(now);
  stats_handle_timeout(now);
  return media;
}

}  // namespace telvo::rtc
