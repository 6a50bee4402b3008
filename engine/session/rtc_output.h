#pragma once
// What an engine session gives out, one item per `Rtc::poll_output`: a
// datagram to send, an event, or the deadline of its next timed work.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/common/socket_addr.h"
#include "engine/common/time.h"
#include "engine/common/transport.h"
#include "engine/media/rtcp/rtcp_feedback.h"
#include "engine/media/session/raw_packet.h"
#include "engine/session/channels/channel.h"
#include "engine/session/ice/ice_agent.h"
#include "engine/session/media_events.h"
#include "engine/session/stats.h"

namespace telvo::rtc {

// One outgoing datagram: send `contents` from the local address `source`.
struct Transmit {
  TransportProtocol proto = TransportProtocol::udp;
  SocketAddr source;
  SocketAddr destination;
  std::vector<uint8_t> contents;
};

// Something that happened in the session, in the order it happened.
struct Event {
  // DTLS reported the connection up.
  struct Connected {};
  struct IceConnectionStateChange {
    IceConnectionState state;
  };
  struct ChannelOpen {
    ChannelId id;
    std::string label;
  };
  struct ChannelClose {
    ChannelId id;
  };
  struct ChannelBufferedAmountLow {
    ChannelId id;
  };
  // The DTLS peer closed the connection, or the SCTP association was lost.
  struct TransportClosed {};
  struct BitrateEstimate {
    BitrateEstimateSource source;
  };

  // In declaration order.
  using Value =
      std::variant<Connected, IceConnectionStateChange, MediaLineAdded, MediaFrame, MediaLineChanged, ChannelOpen,
                   ChannelData, ChannelClose, ChannelBufferedAmountLow, PeerStats, MediaIngressStats,
                   MediaEgressStats, BitrateEstimate, KeyframeRequested, ReceiveStreamPaused, SenderReportReceived,
                   RtpPacketReceived, media::AppSpecificFeedback, TransportClosed, media::RawPacket>;
  Value value;
};

// One result of `Rtc::poll_output`.
struct Output {
  // Nothing more to do now: come back with a timeout input at `at`.
  struct Timeout {
    Instant at;
  };
  std::variant<Timeout, Transmit, Event> value;
};

// A snapshot of the association's rate state, taken whenever the session
// gathers the association's packets; the carrier sizes its send limit from it.
struct SctpRateSample {
  uint64_t pending_bytes = 0;  // written to the streams, not yet handed to the network
  uint32_t pacing_rate_kbps = 0;
  uint32_t delivery_rate_kbps = 0;
  uint32_t min_rtt_ms = 0;
  uint32_t queue_delay_ms = 0;
  bool operator==(const SctpRateSample&) const = default;
};

// The lifecycle of a session.
enum class RtcState : uint8_t { Alive = 0, Closing = 1, Closed = 2 };

}  // namespace telvo::rtc
