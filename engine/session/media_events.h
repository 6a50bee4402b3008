#pragma once
// The payloads of the media events an engine session gives out: new and
// changed media lines, received frames and packets, bandwidth estimates,
// and what the peer's RTCP asked or told.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/seq.h"
#include "engine/common/time.h"
#include "engine/common/units.h"
#include "engine/media/codec/codec_frame.h"
#include "engine/media/rtcp/feedback_kind.h"
#include "engine/media/rtcp/rtcp_reports.h"
#include "engine/media/rtp/extension_values.h"
#include "engine/media/session/media.h"
#include "engine/media/streams/depacketizing_buffer.h"
#include "engine/sdp/model.h"
#include "engine/sdp/payload_params.h"

namespace telvo::media {
struct ReceivedFrame;
}  // namespace telvo::media

namespace telvo::rtc {

// A media line's simulcast layers as the application sees them.
struct SimulcastConfig {
  struct Layer {
    Rid rid;
    std::optional<std::vector<std::pair<std::string, std::string>>> attributes;
    bool operator==(const Layer&) const = default;
  };
  std::vector<Layer> send;
  std::vector<Layer> recv;

  // The layers of a media line; none for a line without simulcast.
  static std::optional<SimulcastConfig> from_sdp(const std::optional<media::Simulcast>& simulcast);
  bool operator==(const SimulcastConfig&) const = default;
};

// A media line the negotiation made.
struct MediaLineAdded {
  Mid mid;
  sdp::MediaKind kind = sdp::MediaKind::Video;
  sdp::Direction direction = sdp::Direction::SendRecv;
  std::optional<SimulcastConfig> simulcast;
};

// A media line whose negotiated direction changed.
struct MediaLineChanged {
  Mid mid;
  sdp::Direction direction = sdp::Direction::SendRecv;
};

// One received frame, depacketized.
struct MediaFrame {
  Mid mid;
  Pt pt;
  std::optional<Rid> rid;
  sdp::PayloadParams payload_params;
  // At the clock rate of `payload_params`.
  MediaTime media_time;
  // The earliest arrival among the frame's packets.
  Instant first_arrival;
  // Extended sequence numbers of the first and the last packet.
  std::pair<SeqNo, SeqNo> sequence_range;
  // The frame directly follows the one handed out before it.
  bool contiguous = false;
  media::ExtensionValues extension_values;
  media::CodecExtra codec_details;
  // The sender report in force when the earliest packet arrived.
  std::optional<media::SenderInfo> sender_info;
  // Audio and telephone events: the first packet's marker.
  bool talkspurt_start = false;
  std::vector<uint8_t> payload;
};

// The event of a frame a depacketizing buffer handed out, with `params` the
// configuration of its payload type: its time rescaled to that clock rate,
// the earliest arrival among its packets (the earlier one on a tie) with the
// sender report recorded beside it, the extension values of the frame, and
// for audio and telephone events the first packet's marker as the start of
// a talkspurt. The frame's payload moves into the event.
MediaFrame media_frame(const media::ReceivedFrame& received, media::DepacketizedFrame& frame,
                       const sdp::PayloadParams& params);

// Where a bitrate estimate comes from: the session's own estimator, or a
// peer's REMB about one send stream.
struct BitrateEstimateSource {
  struct Estimator {
    Bitrate bitrate;
  };
  struct Remb {
    Mid mid;
    Bitrate bitrate;
  };
  std::variant<Estimator, Remb> value;
};

// The peer asked a send stream for a keyframe.
struct KeyframeRequested {
  Mid mid;
  std::optional<Rid> rid;
  media::FeedbackKind kind = media::FeedbackKind::Pli;
};

// A receive stream stopped (or started again) receiving packets.
struct ReceiveStreamPaused {
  Ssrc ssrc;
  Mid mid;
  std::optional<Rid> rid;
  bool paused = false;
};

// A sender report arrived for a receive stream.
struct SenderReportReceived {
  Mid mid;
  std::optional<Rid> rid;
  // Its RTP time extended to 64 bits at the stream's clock rate.
  media::SenderInfo sender_info;
  Instant arrival;
};

// RTP mode: one received packet as the receive path kept it (header,
// extended sequence number, media time, arrival, decrypted payload, the
// stream's sender report).
struct RtpPacketReceived {
  media::ReceivedPacket packet;
};

}  // namespace telvo::rtc
