#pragma once
// The media half of an engine session's configuration: the codec list, the
// header-extension map and the media session's settings.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/common/ids.h"
#include "engine/common/time.h"
#include "engine/common/units.h"
#include "engine/media/rtp/extension_map.h"
#include "engine/sdp/model.h"
#include "engine/sdp/payload_params.h"

namespace telvo::media {

// The configured payload types, in order of preference.
class CodecConfig {
 public:
  // Opus; VP8; H.264 in four profiles, each in packetization modes 1 and
  // 0 (High in mode 1 only); H.265; VP9 profiles 0 and 2; AV1.
  static CodecConfig defaults();

  // Appends one entry: transport-cc feedback always, nack, nack pli, ccm
  // fir and goog-remb for video codecs, no RED.
  void add_config(Pt pt, std::optional<Pt> rtx, sdp::Codec codec, uint32_t clock_rate,
                  std::optional<uint8_t> channels, sdp::FormatParams format);

  std::vector<sdp::PayloadParams>& params() { return params_; }
  const std::vector<sdp::PayloadParams>& params() const { return params_; }

  // The entries that belong on a line of `kind`: video codecs for video;
  // audio codecs for audio, with telephone-event kept only beside an audio
  // codec of its clock rate (G.722 counting as 8000 Hz) when any has one.
  std::vector<sdp::PayloadParams> telephone_event_filter(sdp::MediaKind kind) const;
  // Whether `codec` belongs on a line of `kind` (telephone-event aside).
  static bool fits_kind(sdp::Codec codec, sdp::MediaKind kind);

  // The entry whose payload type or RED payload type is `pt`.
  const sdp::PayloadParams* find(Pt pt) const;

 private:
  std::vector<sdp::PayloadParams> params_;
};

// ssrc-audio-level 1, abs-send-time 2, transport-wide-cc 3, mid 4,
// rtp-stream-id 10, repaired-rtp-stream-id 11, video-orientation 13.
ExtensionMap default_extension_map();

// The media session's settings, read only after the session is built.
struct MediaSettings {
  // The largest media datagram.
  size_t mtu = 1150;
  // RTCP report intervals of audio and of video streams.
  std::array<Duration, 2> report_intervals{std::chrono::seconds(5), std::chrono::seconds(1)};
  // How long a depacketizing buffer waits for missing packets.
  Duration hold_back = std::chrono::seconds(1);
  // Complete frames that may wait behind a gap: audio, video.
  std::array<size_t, 2> reorder_limits{15, 30};
  // A receive stream without packets for this long counts as paused.
  Duration pause_threshold = std::chrono::milliseconds(1500);
  // Resend-cache sizes of new send streams, in packets: audio, video.
  std::array<size_t, 2> resend_sizes{50, 1000};
  // VP9 packetizers write layered (non-flexible) descriptors.
  bool vp9_layered = true;
  // RTP mode: received packets go to the caller whole, one at a time,
  // instead of into the depacketizing buffers.
  bool rtp_mode = false;
  // With a bitrate: bandwidth estimation and a paced pacer from it.
  std::optional<Bitrate> initial_bitrate;
  // Keeps a log of the RTP and RTCP packets sent and received.
  bool raw_packet_log = false;
  // How many frames back the redundant blocks of a RED payload reach, one
  // block per distance; empty: RED payloads carry the primary alone.
  std::vector<uint32_t> red_distances;
};

// The media configuration as the session is built from it.
struct MediaConfig {
  CodecConfig codecs = CodecConfig::defaults();
  ExtensionMap extensions = default_extension_map();
  MediaSettings settings;
};

}  // namespace telvo::media
