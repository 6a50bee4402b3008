// The media step of the output loop: what the media session left behind
// (flags, one-entry slots, the stored sender reports, the depacketizing
// buffers) becomes events, in a fixed order: estimate events, then the
// per-stream and per-line events once SRTP is keyed, then frames. Each
// event is reported once: the step takes or clears what it reports.
#include <algorithm>

#include "engine/media/rtp/frame_extensions.h"
#include "engine/session/rtc.h"

namespace telvo::rtc {

namespace {

__extension__ typedef unsigned __int128 Wide;

std::vector<SimulcastConfig::Layer> layers_of(const std::vector<sdp::SimulcastLayer>& layers) {
  std::vector<SimulcastConfig::Layer> out;
  out.reserve(layers.size());
  for (const auto& layer : layers) out.push_back({Rid::from_text(layer.rid), layer.attributes});
  return out;
}

bool starts_talkspurts(sdp::Codec codec) {
  switch (codec) {
    case sdp::Codec::Opus:
    case sdp::Codec::Pcmu:
    case sdp::Codec::Pcma:
    case sdp::Codec::G722:
    case sdp::Codec::Cn:
    case sdp::Codec::AmrWb:
    case sdp::Codec::TelephoneEvent:
      return true;
    default:
      return false;
  }
}

// `time` at `clock_rate` (truncating), when its own frequency differs.
MediaTime at_clock_rate(MediaTime time, uint32_t clock_rate) {
  if (time.frequency.hz == clock_rate || time.frequency.hz == 0) return time;
  const Wide scaled = static_cast<Wide>(time.value) * clock_rate / time.frequency.hz;
  return MediaTime{static_cast<uint64_t>(scaled), Frequency{clock_rate}};
}

}  // namespace

MediaFrame media_frame(const media::ReceivedFrame& received, media::DepacketizedFrame& frame,
                       const sdp::PayloadParams& params) {
  const auto& packets = frame.packets;
  // The earliest arrival; on a tie the packet earlier in the list.
  const auto earliest = std::ranges::min_element(
      packets, [](const media::FramePacket& a, const media::FramePacket& b) { return a.arrival < b.arrival; });
  MediaFrame out;
  out.mid = received.mid;
  out.pt = received.pt;
  out.rid = received.rid;
  out.payload_params = params;
  out.media_time = at_clock_rate(frame.time, params.clock_rate);
  out.first_arrival = earliest->arrival;
  out.sequence_range = {packets.front().seq, packets.back().seq};
  out.contiguous = frame.contiguous;
  out.extension_values = media::frame_extension_values(packets);
  out.codec_details = std::move(frame.extra);
  out.sender_info = earliest->sender_info;
  out.talkspurt_start = starts_talkspurts(params.codec) && packets.front().header.marker;
  out.payload = std::move(frame.data);
  return out;
}

std::optional<SimulcastConfig> SimulcastConfig::from_sdp(const std::optional<media::Simulcast>& simulcast) {
  if (!simulcast) return std::nullopt;
  return SimulcastConfig{layers_of(simulcast->send), layers_of(simulcast->recv)};
}

std::optional<Event> Rtc::poll_media() {
  if (auto estimate = poll_estimate_event()) return estimate;
  if (media_.srtp_tx() && media_.srtp_rx()) {
    if (auto pending = poll_pending_media_event()) return pending;
  }
  if (media_.settings().rtp_mode) return std::nullopt;
  return poll_media_frame();
}

std::optional<Event> Rtc::poll_estimate_event() {
  media::Bwe* bwe = media_.bwe();
  if (bwe == nullptr) return std::nullopt;
  const bool active = media_.srtp_tx() && std::ranges::any_of(media_.media(), [&](const media::Media& m) {
                        return m.find_padding_pt(media_.codecs().params()).has_value();
                      });
  // Consulted on every pass, so a change seen while inactive is taken up
  // by the detector and not announced later.
  const std::optional<Bitrate> change = estimate_change_.poll(*bwe, estimate_change_mean_);
  auto estimate = [](Bitrate b) { return Event{Event::BitrateEstimate{{BitrateEstimateSource::Estimator{b}}}}; };
  if (!active) {
    // The end of an active period repeats the last value once.
    if (auto last = std::exchange(announced_estimate_, std::nullopt)) return estimate(*last);
    return std::nullopt;
  }
  const std::optional<Bitrate> candidate = announced_estimate_ ? change : bwe->last_estimate();
  if (!candidate) return std::nullopt;
  announced_estimate_ = candidate;
  return estimate(*candidate);
}

std::optional<Event> Rtc::poll_pending_media_event() {
  if (auto* log = media_.raw_packets(); log && !log->empty()) {
    media::RawPacket oldest = std::move(log->front());
    log->pop_front();
    return Event{std::move(oldest)};
  }
  if (auto feedback = media_.take_app_feedback()) return Event{std::move(*feedback)};
  for (auto& [ssrc, stream] : media_.streams_rx().streams()) {
    if (ssrc.value != 0 && stream.take_paused_changed()) {
      return Event{ReceiveStreamPaused{ssrc, stream.mid(), stream.rid(), stream.paused()}};
    }
  }
  if (media_.settings().rtp_mode) {
    if (auto packet = media_.take_rtp_packet()) return Event{RtpPacketReceived{std::move(*packet)}};
  }
  for (auto& [ssrc, stream] : media_.streams_tx()) {
    if (auto kind = std::exchange(stream.feedback.pending_keyframe_request, std::nullopt)) {
      return Event{KeyframeRequested{stream.mid(), stream.rid(), *kind}};
    }
  }
  for (auto& [ssrc, stream] : media_.streams_rx().streams()) {
    auto& report = stream.last_sender_report;
    if (!report || report->reported) continue;
    report->reported = true;
    media::SenderInfo info = report->info;
    info.rtp_time = MediaTime{report->rtp_time, Frequency{report->clock_rate}};
    return Event{SenderReportReceived{stream.mid(), stream.rid(), info, report->arrival}};
  }
  for (auto& [ssrc, stream] : media_.streams_tx()) {
    if (auto bitrate = std::exchange(stream.feedback.remb_bitrate, std::nullopt)) {
      return Event{
          Event::BitrateEstimate{BitrateEstimateSource{BitrateEstimateSource::Remb{stream.mid(), Bitrate(*bitrate)}}}};
    }
  }
  for (auto& media : media_.media()) {
    if (media.take_added()) {
      return Event{
          MediaLineAdded{media.mid(), media.kind(), media.direction(), SimulcastConfig::from_sdp(media.simulcast())}};
    }
    if (media.take_direction_changed()) return Event{MediaLineChanged{media.mid(), media.direction()}};
  }
  return std::nullopt;
}

std::optional<Event> Rtc::poll_media_frame() {
  media_.update_depacketize_deadlines();
  while (auto received = media_.poll_frame(last_now_)) {
    // A payload the depacketizer cannot read is the peer's fault: its
    // packets are gone and it is counted, the session goes on.
    if (!received->frame) {
      ++dropped_media_frames_;
      continue;
    }
    const auto& params = media_.codecs().params();
    auto match = std::ranges::find_if(params, [&](const sdp::PayloadParams& p) { return p.pt == received->pt; });
    if (match == params.end()) continue;
    return Event{media_frame(*received, *received->frame, *match)};
  }
  return std::nullopt;
}

}  // namespace telvo::rtc
