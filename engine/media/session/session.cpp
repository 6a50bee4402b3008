/*
 * Looks up and creates the session's streams, installs the SRTP contexts and turns written frames
 * into RTP packets. A write waits on its media line until packetize takes the oldest one, finds
 * its send stream and codec entry, splits the data and queues one packet per payload on that
 * stream. Packetizers and RED senders are kept per payload type and rid, so their state carries
 * over from frame to frame. Closing clears the pending feedback, so goodbyes queued before it are
 * lost with it.
 */
#include "engine/media/session/session.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/media/rtp/frame_extensions.h"

namespace telvo::media {

namespace {

// Holds the product of a media time and a clock rate, which may not fit in 64 bits. The
// `__extension__` keeps pedantic builds from warning about the type.
__extension__ typedef unsigned __int128 Wide;

// The RTP timestamp of `time` on a `clock_rate` clock (truncating).
uint32_t rtp_time(MediaTime time, uint32_t clock_rate) {
  // A zero frequency is passed through like an equal clock, which avoids a division by zero. The
  // cast keeps the low 32 bits, as RTP timestamps wrap.
  if (time.frequency.hz == clock_rate || time.frequency.hz == 0) return static_cast<uint32_t>(time.value);
  // Multiplying before dividing keeps the precision: 1500 at 1000 Hz on a 90000 Hz clock gives
  // 1500 * 90000 / 1000 = 135000.
  const Wide scaled = static_cast<Wide>(time.value) * clock_rate / time.frequency.hz;
  return static_cast<uint32_t>(scaled);
}

enum class MarkerRule : uint8_t { LastPayload, FromWrite, Never };

// Picks how the marker bit is set from the packetizer's type. A type not named here falls through
// to FromWrite, so a new video packetizer has to be added to the LastPayload list.
MarkerRule marker_rule(const Packetizer& packetizer) {
  return std::visit(
      [](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, Packetizer::Cn> || std::is_same_v<K, Packetizer::Null>) {
          return MarkerRule::Never;
        } else if constexpr (std::is_same_v<K, H264Packetizer> || std::is_same_v<K, H265Packetizer> ||
                             std::is_same_v<K, H266Packetizer> || std::is_same_v<K, Vp8Packetizer> ||
                             std::is_same_v<K, Vp9Packetizer> || std::is_same_v<K, Av1Packetizer> ||
                             std::is_same_v<K, Packetizer::Boxed>) {
          return MarkerRule::LastPayload;
        } else {
          return MarkerRule::FromWrite;
        }
      },
      packetizer.kind());
}

// Types not listed count as not audio, Null and Boxed among them; the result ends up in each
// packet's `audio` flag.
bool audio_class(const Packetizer& packetizer) {
  return std::visit(
      [](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        return std::is_same_v<K, Packetizer::G711> || std::is_same_v<K, Packetizer::G722> ||
               std::is_same_v<K, Packetizer::Opus> || std::is_same_v<K, Packetizer::Cn> ||
               std::is_same_v<K, Packetizer::TelephoneEvent> || std::is_same_v<K, AmrWbPacketizer>;
      },
      packetizer.kind());
}

}  // namespace

Session::Session(MediaConfig config, std::shared_ptr<RandomSource> random)
    : random_(std::move(random)),
      codecs_(std::move(config.codecs)),
      extensions_(std::move(config.extensions)),
      settings_(config.settings),
      streams_rx_(config.settings.pause_threshold),
      pacer_(config.settings.initial_bitrate ? MediaPacer::paced(*config.settings.initial_bitrate)
                                             : MediaPacer::immediate()) {
  // The estimator, its budget and the paced pacer all hang on the initial bitrate; without one,
  // packets go through the immediate pacer.
  if (const auto initial = settings_.initial_bitrate) {
    bwe_.emplace(*initial);
    budget_.emplace();
    budget_->set_rate(*initial);
  }
  if (settings_.raw_packet_log) raw_packets_.emplace();
}

Media* Session::media_by_mid(const Mid& mid) {
  auto it = std::ranges::find_if(media_, [&](const Media& m) { return m.mid() == mid; });
  return it == media_.end() ? nullptr : &*it;
}

const Media* Session::media_by_mid(const Mid& mid) const {
  auto it = std::ranges::find_if(media_, [&](const Media& m) { return m.mid() == mid; });
  return it == media_.end() ? nullptr : &*it;
}

// Without a rid, the first stream found for the mid is taken, whatever its own rid; with one, the
// rid must match exactly.
StreamTx* Session::stream_tx_by_mid_rid(const SendQueueId& id) {
  for (auto& [ssrc, stream] : streams_tx_) {
    if (stream.mid() != id.mid) continue;
    if (id.rid && stream.rid() != id.rid) continue;
    return &stream;
  }
  return nullptr;
}

StreamTx* Session::stream_tx(Ssrc ssrc) {
  auto it = streams_tx_.find(ssrc);
  return it == streams_tx_.end() ? nullptr : &it->second;
}

// `rtx` and `id` count only when the stream is created; a stream already there is returned
// unchanged.
StreamTx& Session::stream_tx_or_insert(Ssrc ssrc, std::optional<Ssrc> rtx, SendQueueId id) {
  auto it = streams_tx_.find(ssrc);
  if (it == streams_tx_.end()) {
    it = streams_tx_.try_emplace(ssrc, ssrc, rtx, std::move(id), settings_.mtu, *random_).first;
  }
  return it->second;
}

StreamRx& Session::stream_rx_or_insert(Ssrc ssrc, std::optional<Ssrc> rtx, const Mid& mid,
                                       const std::optional<Rid>& rid) {
  return streams_rx_.stream_rx_or_insert(ssrc, rtx, mid, rid, false);
}

// Draws until the value is non-zero and differs from the primary and repair SSRCs of both send and
// receive streams. Nothing is reserved, so the caller should insert the stream before asking for
// another.
Ssrc Session::new_unused_ssrc() {
  auto used = [&](Ssrc s) {
    for (const auto& [ssrc, stream] : streams_tx_) {
      if (ssrc == s || stream.rtx() == s) return true;
    }
    for (const auto& [ssrc, stream] : streams_rx_.streams()) {
      if (ssrc == s || stream.repair_ssrc() == s) return true;
    }
    return false;
  };
  for (;;) {
    const Ssrc s{random_->next_u32()};
    if (s.value != 0 && !used(s)) return s;
  }
}

std::vector<sdp::SsrcEntry> Session::send_ssrcs(const Mid& mid) const {
  std::vector<sdp::SsrcEntry> out;
  for (const auto& [ssrc, stream] : streams_tx_) {
    if (stream.mid() == mid) out.push_back({ssrc, stream.rtx()});
  }
  return out;
}

size_t Session::resend_size(sdp::MediaKind kind) const {
  return settings_.resend_sizes[kind == sdp::MediaKind::Audio ? 0 : 1];
}

void Session::set_keying_material(const CryptoProvider& crypto, SrtpProfile profile,
                                  std::span<const uint8_t> material, bool active) {
  // Both contexts are built from the same material with the role flag inverted, since what one
  // side sends the other has to receive. Calling this again replaces both.
  srtp_rx_ = std::make_unique<SrtpContext>(crypto, profile, material, !active);
  srtp_tx_ = std::make_unique<SrtpContext>(crypto, profile, material, active);
}

// A write for an unknown mid is dropped without an error.
void Session::write(const Mid& mid, MediaWrite write) {
  if (Media* media = media_by_mid(mid)) media->writes().push_back(std::move(write));
}

// The rid is part of the key so that simulcast layers do not share packetizer state. `params` is
// used only on creation; later changes to the entry do not reach an existing packetizer.
Packetizer& Session::packetizer_for(const sdp::PayloadParams& params, const std::optional<Rid>& rid) {
  const auto key = std::pair{params.pt, rid};
  auto it = packetizers_.find(key);
  if (it == packetizers_.end()) {
    it = packetizers_.emplace(key, Packetizer::make(params, rid, settings_.vp9_layered, *random_)).first;
  }
  return it->second;
}

// The line must have a write waiting. It is removed before any check, so a write that fails is
// lost and not tried again.
std::expected<void, MediaStepError> Session::packetize(Media& media) {
  MediaWrite write = std::move(media.writes().front());
  media.writes().pop_front();
  StreamTx* stream = stream_tx_by_mid_rid(SendQueueId{media.mid(), write.rid});
  if (!stream) return std::unexpected(MediaStepError{MediaStepError::Kind::NoSenderSource, media.mid(), write.pt, {}});
  const sdp::PayloadParams* params = codecs_.find(write.pt);
  // The lookup also matches RED types, so a write that names the RED type finds its primary's
  // entry and is refused here.
  if (!params || params->pt != write.pt) {
    return std::unexpected(MediaStepError{MediaStepError::Kind::UnknownPt, media.mid(), write.pt, {}});
  }
  Packetizer& packetizer = packetizer_for(*params, write.rid);
  // Rounds the datagram size down to a multiple of 16 and takes off 16 more: 1150 gives 1136 - 16
  // = 1120.
  size_t budget = settings_.mtu / 16 * 16 - 16;
  if (write.dependency_descriptor) {
    // Room for the full descriptor in its header extension.
    const size_t descriptor = write.dependency_descriptor->full.size() + 5;
    // Stops at zero because the unsigned subtraction would wrap. A 30-byte descriptor reserves 35
    // bytes, leaving 1085 of 1120.
    budget = budget > descriptor ? budget - descriptor : 0;
  }
  const auto key = std::pair{params->pt, write.rid};
  RedSender* red = nullptr;
  if (params->red_pt) {
    // try_emplace keeps an existing sender and what it holds from earlier writes, while the
    // distances are set anew for each write.
    red = &red_senders_.try_emplace(key, *params->red_pt, params->pt).first->second;
    red->set_distances(settings_.red_distances);
  } else {
    // Once the entry has no RED type, the old sender is dropped, so turning RED on again starts
    // with a new one.
    red_senders_.erase(key);
  }
  // A RED payload spends one byte of the budget on the primary's header.
  auto payloads = packetizer.packetize(red && budget > 0 ? budget - 1 : budget, *write.data);
  // Sequence numbers are taken only in the loop below, so a failure up to here leaves no gap in
  // the stream.
  if (!payloads) return std::unexpected(MediaStepError{MediaStepError::Kind::Packet, media.mid(), write.pt, payloads.error()});
  const MarkerRule rule = marker_rule(packetizer);
  const bool audio = audio_class(packetizer);
  const uint32_t time = rtp_time(write.time, packetizer.clock_rate());
  const size_t n = payloads->size();
  const auto descriptors = write.dependency_descriptor
                               ? dependency_descriptor_variants(*write.dependency_descriptor, n)
                               : std::vector<SharedBytes>{};
  for (size_t i = 0; i < n; ++i) {
    RtpPacket packet;
    packet.pt = red ? red->red_pt() : write.pt;
    packet.seq = stream->next_seq();
    packet.time = time;
    // Under LastPayload only the final packet of the frame is marked, the third of three; under
    // FromWrite every packet carries the write's own marker.
    packet.marker = rule == MarkerRule::LastPayload ? i + 1 == n : rule == MarkerRule::FromWrite && write.marker;
    packet.ssrc = stream->ssrc();
    packet.ext_vals = write.ext_vals;
    if (!descriptors.empty()) packet.ext_vals.user_values.set(DependencyDescriptorBytes{descriptors[i]});
    // Capture time and the frame's descriptor value stay on the first packet only, and the video
    // values below on the last only. Of three packets the middle one has neither set; a single
    // packet keeps both.
    if (i > 0) {
      packet.ext_vals.abs_capture_time.reset();
      packet.ext_vals.user_values.remove<DependencyDescriptorFrameValue>();
    }
    if (i + 1 < n) {
      packet.ext_vals.video_orientation.reset();
      packet.ext_vals.video_content_type.reset();
      packet.ext_vals.video_timing.reset();
    }
    // wrap() gets the full budget, since the byte held back above is for the header it adds.
    // Without RED the payload is moved out, as it is not needed again.
    packet.payload = red ? red->wrap((*payloads)[i], time, budget) : std::move((*payloads)[i]);
    packet.clock_rate = packetizer.clock_rate();
    packet.wallclock = write.wallclock;
    packet.audio = audio;
    stream->enqueue_packet(std::move(packet));
  }
  return {};
}

void Session::close() {
  closing_ = true;
  feedback_.clear();
  for (auto& [ssrc, stream] : streams_tx_) stream.reset();
}

void Session::queue_goodbyes(Instant now) {
  // RFC 3550 section 6.1: a compound packet starts with a report and names
  // its sender's CNAME; only reduced-size RTCP (RFC 5506) lets a goodbye
  // stand alone, and the session never offers it. The rank order of the
  // compound writer puts these reports ahead of the goodbyes.
  for (const auto& [ssrc, stream] : streams_tx_) queue_sender_report(stream, now);
  Goodbye bye;
  auto name = [&](Ssrc ssrc) {
    // A full packet is sent off only when another SSRC has to be named, and the exchange leaves an
    // empty one to go on with. The last, partly filled packet is queued after the loop; without
    // send streams there is none.
    if (bye.reports.full()) feedback_.push_back(Rtcp{std::exchange(bye, Goodbye{})});
    bye.reports.push(ssrc);
  };
  for (const auto& [ssrc, stream] : streams_tx_) {
    name(ssrc);
    // The repair SSRC is a source of its own for the peer, so it is named as well.
    if (stream.rtx()) name(*stream.rtx());
  }
  if (!bye.reports.empty()) feedback_.push_back(Rtcp{std::move(bye)});
}

}  // namespace telvo::media
