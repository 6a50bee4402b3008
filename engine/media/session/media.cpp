/*
 * Creates the records of media lines, with random ids or from a pending add-media change, and
 * renders such a record as the m-line of a local offer. Rendering appends to the shared attributes
 * in a fixed order, and a helper fills the attribute list and the payload type list together for
 * each configured codec the line carries. A line that is disabled or has no payload types still
 * yields an m-line, marked disabled and without msid or SSRC lines. Direction changes that stop
 * sending, and disabling, also empty the queue of waiting writes.
 */
#include "engine/media/session/media.h"

#include <algorithm>

namespace telvo::media {

namespace {

using sdp::MediaAttribute;

uint32_t written_clock(const sdp::PayloadParams& p) {
  // RFC 3551: G.722 is signalled at 8000 Hz whatever its sampling rate.
  return p.codec == sdp::Codec::G722 ? 8000 : p.clock_rate;
}

// Writes one codec entry into both lists: its SDP lines go to `attrs`, its payload types to `pts`.
// The default VP8 entry, 96 with rtx 97, adds 96 and then 97 to `pts`.
void append_payload_lines(const sdp::PayloadParams& p, std::vector<MediaAttribute>& attrs, std::vector<Pt>& pts) {
  const uint32_t clock = written_clock(p);
  attrs.emplace_back(MediaAttribute::RtpMap{p.pt, p.codec, clock, p.channels});
  const std::pair<bool, const char*> feedback[] = {{p.fb_transport_cc, "transport-cc"},
                                                   {p.fb_remb, "goog-remb"},
                                                   {p.fb_fir, "ccm fir"},
                                                   {p.fb_nack, "nack"},
                                                   {p.fb_pli, "nack pli"}};
  for (const auto& [set, text] : feedback) {
    if (set) attrs.emplace_back(MediaAttribute::RtcpFb{p.pt, text});
  }
  // Telephone-event gets an fmtp line in every case, with 16 when no range is configured; any
  // other codec gets one only if its parameter list is not empty.
  if (p.codec == sdp::Codec::TelephoneEvent) {
    attrs.emplace_back(MediaAttribute::Fmtp{
        p.pt, {sdp::FormatParam::of(sdp::FormatParam::Kind::EventRange, p.format.event_range.value_or(16))}});
  } else if (auto list = sdp::format_param_list(p.format); !list.empty()) {
    attrs.emplace_back(MediaAttribute::Fmtp{p.pt, std::move(list)});
  }
  if (p.rtx_pt) {
    // The repair type shares the primary's written clock, and apt ties it back to the primary:
    // type 97 gets apt 96.
    attrs.emplace_back(MediaAttribute::RtpMap{*p.rtx_pt, sdp::Codec::Rtx, clock, std::nullopt});
    attrs.emplace_back(
        MediaAttribute::Fmtp{*p.rtx_pt, {sdp::FormatParam::of(sdp::FormatParam::Kind::Apt, p.pt.value)}});
  }
  if (p.red_pt) {
    attrs.emplace_back(MediaAttribute::RtpMap{*p.red_pt, sdp::Codec::Red, clock, p.channels});
    attrs.emplace_back(
        MediaAttribute::Fmtp{*p.red_pt, {sdp::FormatParam::of(sdp::FormatParam::Kind::RedPt, p.pt.value)}});
    // RED goes in ahead of its primary, because the order of payload types on an m-line is the
    // order of preference.
    pts.push_back(*p.red_pt);
  }
  pts.push_back(p.pt);
  if (p.rtx_pt) pts.push_back(*p.rtx_pt);
}

}  // namespace

std::pair<std::string, std::string> Media::random_msid(RandomSource& random) {
  std::string stream = random_id_text(random, kMsidLength);
  return {std::move(stream), random_id_text(random, kMsidLength)};
}

// The ids are drawn in the order mid, cname, msid, so a repeatable random source gives repeatable
// ids. Setting `added_` makes the next take_added() report the line.
Media Media::new_with_random_ids(RandomSource& random) {
  Media m;
  m.mid_ = Mid::random(random);
  m.cname_ = random_id_text(random, kCnameLength);
  m.msid_ = random_msid(random);
  m.added_ = true;
  return m;
}

Media Media::from_added_media(const sdp::Change::AddMedia& change, uint32_t index,
                              std::span<const sdp::PayloadParams> kind_params, const ExtensionMap& extensions) {
  Media m;
  m.mid_ = change.mid;
  m.index_ = index;
  m.kind_ = change.kind;
  m.direction_ = change.direction;
  m.created_locally_ = true;
  m.added_ = true;
  m.cname_ = change.cname;
  if (change.msid) m.msid_ = *change.msid;
  // Only the primary types are recorded here. The rtx and RED types are taken from the codec
  // entries when the line is written.
  for (const auto& p : kind_params) m.pts_.push_back(p.pt);
  // An extension is kept only if the configured map holds the same extension under the same id and
  // it fits the kind; otherwise it is left out without an error.
  for (const auto& [id, extension] : change.extensions) {
    for (const auto& [fit_id, fit] : extensions.iter_filtered(change.kind == sdp::MediaKind::Audio)) {
      if (fit_id == id && *fit == extension) m.extensions_.clone_slot(id, extensions);
    }
  }
  if (change.simulcast) m.simulcast_ = Simulcast{change.simulcast->send, change.simulcast->recv, false};
  // An empty list leaves `send_rids_` unset, which readers see as no rids given yet.
  if (!change.rids.empty()) m.send_rids_ = change.rids;
  return m;
}

// The views point into `msid_`, so they must not outlive this object or a later set_msid().
std::optional<std::pair<std::string_view, std::string_view>> Media::msid() const {
  if (disabled_ || pts_.empty()) return std::nullopt;
  return std::pair<std::string_view, std::string_view>{msid_.first, msid_.second};
}

void Media::set_direction(sdp::Direction direction) {
  direction_changed_ = direction != direction_;
  direction_ = direction;
  if (!sends()) writes_.clear();
}

void Media::disable() {
  disabled_ = true;
  // Raises the flag only for a real change and never lowers it, so a change that has not been
  // taken yet survives a second call.
  if (direction_ != sdp::Direction::Inactive) direction_changed_ = true;
  direction_ = sdp::Direction::Inactive;
  writes_.clear();
}

sdp::MediaLine Media::as_media_line(std::vector<MediaAttribute> shared, std::span<const sdp::SsrcEntry> ssrcs,
                                    std::span<const sdp::PayloadParams> params) const {
  auto& attrs = shared;
  attrs.emplace_back(MediaAttribute::Mid{mid_});
  for (const auto& [id, extension] : extensions_.iter_filtered(is_audio())) {
    attrs.emplace_back(MediaAttribute::ExtMap{id, *extension});
  }
  attrs.push_back(sdp::direction_attribute(direction_));
  const bool in_use = !disabled_ && !pts_.empty();
  if (in_use) attrs.emplace_back(MediaAttribute::Msid{msid_.first, msid_.second});
  attrs.emplace_back(MediaAttribute::RtcpMux{});

  std::vector<Pt> pts;
  // The order of `params`, not of `pts_`, decides the order on the m-line. A type in `pts_`
  // without a matching entry is left out.
  for (const auto& p : params) {
    if (std::ranges::find(pts_, p.pt) != pts_.end()) append_payload_lines(p, attrs, pts);
  }

  if (simulcast_) {
    rid_attributes_from_layers(attrs, simulcast_->recv, "recv");
    rid_attributes_from_layers(attrs, simulcast_->send, "send");
    attrs.emplace_back(MediaAttribute::Simulcast{simulcast_->send, simulcast_->recv, simulcast_->suppressed});
  }

  if (in_use) {
    const std::string msid_value = msid_.first + " " + msid_.second;
    auto source_lines = [&](Ssrc ssrc) {
      attrs.emplace_back(MediaAttribute::Ssrc{ssrc, "cname", cname_});
      attrs.emplace_back(MediaAttribute::Ssrc{ssrc, "msid", msid_value});
    };
    // Each source gets a cname and an msid line, repair sources included: one stream with rtx
    // gives four lines here.
    for (const auto& entry : ssrcs) {
      source_lines(entry.ssrc);
      if (entry.rtx) source_lines(*entry.rtx);
    }
    for (const auto& entry : ssrcs) {
      // The primary SSRC comes first in the FID group and its repair SSRC second; the order tells
      // the peer which is which.
      if (entry.rtx) attrs.emplace_back(MediaAttribute::SsrcGroup{"FID", {entry.ssrc, *entry.rtx}});
    }
  }

  sdp::MediaLine line;
  line.pts = std::move(pts);
  // `attrs` refers to the `shared` parameter, so this empties it; every append has to come before
  // this line.
  line.attrs = std::move(attrs);
  line.typ = is_audio() ? sdp::MediaType::audio() : sdp::MediaType::video();
  line.disabled = !in_use;
  line.proto = sdp::Proto::Srtp;
  return line;
}

void rid_attributes_from_layers(std::vector<sdp::MediaAttribute>& attrs, std::span<const sdp::SimulcastLayer> layers,
                                std::string_view direction) {
  for (const auto& layer : layers) {
    // A layer without attributes is written with an empty restriction list.
    attrs.emplace_back(MediaAttribute::Rid{layer.rid, {}, layer.attributes.value_or(decltype(layer.attributes)::value_type{}),
                                           std::string(direction)});
  }
}

}  // namespace telvo::media
