#pragma once
// What an engine session takes in: a timeout, or a received datagram that
// has been classified by its first bytes (RFC 7983 section 7).
#include <expected>
#include <variant>

#include "engine/common/shared_bytes.h"
#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/common/transport.h"
#include "engine/session/ice/stun_message.h"
#include "engine/session/rtc_error.h"

namespace telvo::rtc {

// One received datagram with its addresses and its class.
struct Receive {
  struct Dtls {
    SharedBytes bytes;
  };
  struct Rtp {
    SharedBytes bytes;
  };
  struct Rtcp {
    SharedBytes bytes;
  };
  // A STUN message holds the datagram it was parsed from.
  using Contents = std::variant<StunMessage, Dtls, Rtp, Rtcp>;

  TransportProtocol proto = TransportProtocol::udp;
  SocketAddr source;
  SocketAddr destination;
  Contents contents;

  // Classifies `bytes` by its first byte b0 and its length: STUN for b0 of 0
  // or 1 with at least 20 bytes (parsed; its error is returned as `Net`),
  // DTLS for 20..63, RTCP or RTP for 128..191 with at least 3 bytes (RTCP
  // when the second byte is 64..95 or 192..223). Anything else fails as an
  // `Io` InvalidData error: "Empty datagram" or "Unknown datagram".
  static std::expected<Receive, RtcError> create(TransportProtocol proto, SocketAddr source, SocketAddr destination,
                                                 SharedBytes bytes);
};

// One input of `Rtc::handle_input`.
struct Input {
  // The caller's current instant: do the timed work that is due.
  struct Timeout {
    Instant now;
  };
  struct Received {
    Instant now;
    Receive receive;
  };
  std::variant<Timeout, Received> value;

  static Input timeout(Instant now) { return {Timeout{now}}; }
  static Input received(Instant now, Receive receive) { return {Received{now, std::move(receive)}}; }
};

}  // namespace telvo::rtc
