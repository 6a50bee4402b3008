// The session's media operations: media lines queued for an offer, their
// m-line sources for the offer writer, direction changes and frames
// written, and the media session's timeout step.
#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/session/rtc.h"

namespace telvo::rtc {

// The pointers are borrowed from `media_` and keep its order; do not hold them across a change to
// the media lines.
std::vector<const sdp::MediaLineSource*> Rtc::media() const {
  std::vector<const sdp::MediaLineSource*> out;
  for (const auto& m : media_.media()) out.push_back(&m);
  return out;
}

// Builds a separate line from a queued change and hands it to the caller; `media_` only supplies
// codecs and extensions and does not receive the line.
std::unique_ptr<sdp::MediaLineSource> Rtc::media_from_added(const sdp::Change::AddMedia& change, uint32_t index) {
  return std::make_unique<media::Media>(
      media::Media::from_added_media(change, index, media_.codecs().telephone_event_filter(change.kind),
                                     media_.extensions()));
}

// Draws the identifiers for a new line and queues it as a pending change. The mid is returned at
// once, but write_media answers NoSenderSource for it until `media_` has the line.
Mid Rtc::add_media(sdp::MediaKind kind, sdp::Direction direction,
                   std::optional<sdp::MediaAttribute::Simulcast> simulcast) {
  // A mid must be unique among the live lines, the data-channel line and the changes still queued;
  // the last check keeps two adds made before one offer apart.
  auto taken = [&](const Mid& mid) {
    if (media_.media_by_mid(mid)) return true;
    if (negotiation_.data_channel_mline && negotiation_.data_channel_mline->mid() == mid) return true;
    return std::ranges::any_of(pending_changes().changes().list(), [&](const sdp::Change& c) {
      if (const auto* m = std::get_if<sdp::Change::AddMedia>(&c.value)) return m->mid == mid;
      if (const auto* m = std::get_if<sdp::Change::AddChannelMline>(&c.value)) return m->mid == mid;
      return false;
    });
  };
  sdp::Change::AddMedia change;
  do {
    change.mid = Mid::random(*random_);
  } while (taken(change.mid));
  change.kind = kind;
  change.direction = direction;
  change.cname = random_id_text(*random_, media::Media::kCnameLength);
  change.msid = media::Media::random_msid(*random_);
  change.params = media_.codecs().telephone_event_filter(kind);
  for (const auto& [id, extension] : media_.extensions().iter_filtered(kind == sdp::MediaKind::Audio)) {
    change.extensions.emplace_back(id, *extension);
  }
  // Depends on `change.params` being filled above: one payload type with an RTX partner is enough
  // to give each sent stream a second SSRC.
  const bool rtx = std::ranges::any_of(change.params, [](const sdp::PayloadParams& p) { return p.rtx_pt.has_value(); });
  const bool sends = direction == sdp::Direction::SendOnly || direction == sdp::Direction::SendRecv;
  std::vector<std::optional<Rid>> rids;
  // Only send layers get rids here, in the order given. They are read before `simulcast` is moved
  // into the change.
  if (simulcast) {
    for (const auto& layer : simulcast->send) {
      change.rids.push_back(Rid::from_text(layer.rid));
      rids.emplace_back(change.rids.back());
    }
    change.simulcast = std::move(simulcast);
  } else {
    // The empty entry stands for the single stream without a rid, so the SSRC loop below runs
    // once.
    rids.emplace_back(std::nullopt);
  }
  if (sends) {
    std::vector<Ssrc> drawn;
    // `drawn` keeps the SSRCs of this change distinct from one another, on top of the media
    // session's own choice of an unused value.
    auto draw = [&] {
      Ssrc s;
      do {
        s = media_.new_unused_ssrc();
      } while (std::ranges::find(drawn, s) != drawn.end());
      drawn.push_back(s);
      return s;
    };
    // Entry i belongs to rid i. Three send layers with RTX give three entries and six SSRCs; a
    // plain line without RTX gives one of each. Lines that do not send get none.
    for (size_t i = 0; i < rids.size(); ++i) {
      sdp::SsrcEntry entry{draw(), std::nullopt};
      if (rtx) entry.rtx = draw();
      change.ssrcs.push_back(entry);
    }
  }
  // Copied out first, because the change is moved into the queue on the next line.
  const Mid mid = change.mid;
  pending_changes().add_media(std::move(change));
  return mid;
}

void Rtc::set_direction(Mid mid, sdp::Direction direction) { pending_changes().set_direction(mid, direction); }

std::expected<void, RtcError> Rtc::write_media(const Mid& mid, std::optional<Rid> rid, Pt pt, MediaTime time,
                                               Instant wallclock, std::vector<uint8_t> data) {
  media::MediaWrite write;
  write.pt = pt;
  write.rid = rid;
  write.time = time;
  write.wallclock = wallclock;
  write.data = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  return write_media(mid, std::move(write));
}

// The checks run before anything is stored, so a refused frame leaves the session unchanged.
// Success means only that the frame was accepted: packetizing errors come later, from
// media_handle_timeout.
std::expected<void, RtcError> Rtc::write_media(const Mid& mid, media::MediaWrite write) {
  const media::Media* line = media_.media_by_mid(mid);
  if (!line) return std::unexpected(RtcError::of(RtcError::Kind::NoSenderSource));
  if (!line->sends()) return std::unexpected(RtcError::not_sending_direction(line->direction()));
  if (std::ranges::find(line->pts(), write.pt) == line->pts().end()) {
    return std::unexpected(RtcError::unknown_pt(write.pt));
  }
  // A missing buffer becomes an empty one, so the media session always gets a non-null pointer
  // from here.
  if (!write.data) write.data = std::make_shared<const std::vector<uint8_t>>();
  media_.write(mid, std::move(write));
  // The timeout step packetizes it: the next poll must ask for that step
  // now rather than at a deadline computed before the write.
  mark_both_dirty();
  return {};
}

std::expected<void, RtcError> Rtc::request_keyframe(const Mid& mid, std::optional<Rid> rid,
                                                    media::FeedbackKind kind) {
  const media::Media* line = media_.media_by_mid(mid);
  if (!line) return std::unexpected(RtcError::no_receiver_source(rid));
  if (!line->receives()) return std::unexpected(RtcError::of(RtcError::Kind::NotReceivingDirection));
  media::StreamRx* stream = media_.streams_rx().find_stream(mid, rid);
  if (!stream) return std::unexpected(RtcError::no_receiver_source(rid));
  // One payload type of this line with the requested feedback is enough; it need not be the one
  // the stream is receiving now.
  const bool negotiated = std::ranges::any_of(media_.codecs().params(), [&](const sdp::PayloadParams& p) {
    return std::ranges::find(line->pts(), p.pt) != line->pts().end() &&
           (kind == media::FeedbackKind::Pli ? p.fb_pli : p.fb_fir);
  });
  if (!negotiated) return std::unexpected(RtcError::feedback_not_enabled(kind));
  // A single slot: a second request made before the first is taken replaces it, so Pli followed by
  // Fir leaves Fir.
  stream->pending_keyframe_request = kind;
  mark_both_dirty();
  return {};
}

std::expected<void, RtcError> Rtc::media_handle_timeout(Instant now) {
  // A closing media session does no work, so it asks for no new poll.
  if (media_.closing()) return {};
  auto stepped = media_.handle_timeout(now);
  // Set before the result is looked at, so a failed step also leads to a fresh poll.
  mark_both_dirty();
  if (stepped) return {};
  const auto& e = stepped.error();
  switch (e.kind) {
    case media::MediaStepError::Kind::NoSenderSource: return std::unexpected(RtcError::of(RtcError::Kind::NoSenderSource));
    case media::MediaStepError::Kind::UnknownPt: return std::unexpected(RtcError::unknown_pt(e.pt));
    // Leaves the switch for the return below, the one case that needs the mid, payload type and
    // inner error together.
    case media::MediaStepError::Kind::Packet: break;
  }
  return std::unexpected(RtcError::packet(e.mid, e.pt, e.error));
}

}  // namespace telvo::rtc
