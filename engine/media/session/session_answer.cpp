// Applying a remote answer to the media: known media are updated from
// their m-lines, new m-lines become media with payload types and extension
// ids negotiated against the configuration, pending local additions take
// their identity and send streams, and every sending media gets its send
// streams.
#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/media/session/session.h"

namespace telvo::media {

namespace {

using sdp::Direction;
using sdp::MediaAttribute;
using sdp::MediaLine;
using sdp::PayloadParams;

// Returns a pointer into `line.attrs`, so it lives no longer than the line. Null means the line
// names no direction.
const MediaAttribute* first_direction(const MediaLine& line) {
  auto it = std::ranges::find_if(line.attrs, [](const MediaAttribute& a) { return a.is_direction(); });
  return it == line.attrs.end() ? nullptr : &*it;
}

// The line's direction seen from this side. A line without a direction
// attribute is sendrecv (RFC 4566 section 6), so it stays that way here.
Direction local_direction(const MediaLine& line) {
  const MediaAttribute* a = first_direction(line);
  // The attribute describes the peer, so one-way directions are mirrored: a peer that is recvonly
  // makes this side SendOnly.
  if (!a || std::holds_alternative<MediaAttribute::SendRecv>(a->value)) return Direction::SendRecv;
  if (std::holds_alternative<MediaAttribute::RecvOnly>(a->value)) return Direction::SendOnly;
  if (std::holds_alternative<MediaAttribute::SendOnly>(a->value)) return Direction::RecvOnly;
  return Direction::Inactive;
}

bool remote_sendonly(const MediaLine& line) {
  const MediaAttribute* a = first_direction(line);
  return a && std::holds_alternative<MediaAttribute::SendOnly>(a->value);
}

// Returns none rather than an empty list when the line has no rid attribute, so callers can tell
// "no rids named" from a list.
std::optional<std::vector<Rid>> line_rids(const MediaLine& line) {
  std::vector<Rid> rids;
  for (const auto& attr : line.attrs) {
    if (const auto* rid = std::get_if<MediaAttribute::Rid>(&attr.value)) rids.push_back(Rid::from_text(rid->id));
  }
  if (rids.empty()) return std::nullopt;
  return rids;
}

// The last simulcast attribute wins here, whereas the first direction attribute wins above.
const MediaAttribute::Simulcast* line_simulcast(const MediaLine& line) {
  const MediaAttribute::Simulcast* last = nullptr;
  for (const auto& attr : line.attrs) {
    if (const auto* s = std::get_if<MediaAttribute::Simulcast>(&attr.value)) last = s;
  }
  return last;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool in_bundle(std::span<const Mid> bundle, const Mid& mid) { return std::ranges::find(bundle, mid) != bundle.end(); }

bool is_media_line(const MediaLine& line) {
  const auto kind = line.typ.kind();
  return kind == sdp::MediaType::Kind::Audio || kind == sdp::MediaType::Kind::Video;
}

// The lower of two levels by `index`, the first on a tie.
template <class Index>
uint8_t lower_level(uint8_t a, uint8_t b, Index index) {
  // An index without a value means the level is not known. The first level, which `merge_format`
  // passes from the configured entry, is then kept.
  const auto ia = index(a);
  const auto ib = index(b);
  if (ia && ib && *ib < *ia) return b;
  return a;
}

// Format merging of a configured entry with the remote entry it matched.
void merge_format(PayloadParams& l, const PayloadParams& r) {
  auto& lf = l.format;
  const auto& rf = r.format;
  switch (l.codec) {
    case sdp::Codec::AmrWb:
      lf.octet_align = rf.octet_align;
      l.channels = r.channels;
      // A configured mode set takes precedence; the remote one only fills a gap.
      if (!lf.mode_set) lf.mode_set = rf.mode_set;
      break;
    case sdp::Codec::H265:
    case sdp::Codec::H266: {
      if (r.codec != l.codec) break;
      auto merge = [&](auto& lt, const auto& rt, auto index) {
        // With a triple on both sides, the remote profile and tier are taken with the lower level.
        // Otherwise the remote value is copied as it is, which clears the configured triple when
        // the remote entry has none.
        if (lt && rt) {
          lt = std::decay_t<decltype(*lt)>{rt->profile_id, rt->tier, lower_level(lt->level_id, rt->level_id, index)};
        } else {
          lt = rt;
        }
      };
      if (l.codec == sdp::Codec::H265) {
        merge(lf.h265, rf.h265, sdp::h265_level_index);
      } else {
        merge(lf.h266, rf.h266, sdp::h266_level_index);
      }
      const bool remote_triple = l.codec == sdp::Codec::H265 ? rf.h265.has_value() : rf.h266.has_value();
      // The separate profile id is kept only when the remote entry carries no triple, so the two
      // forms are not both set from one answer.
      lf.profile_id = !remote_triple ? rf.profile_id : std::nullopt;
      if (rf.sprop_max_don_diff) lf.sprop_max_don_diff = rf.sprop_max_don_diff;
      break;
    }
    case sdp::Codec::TelephoneEvent:
      // A missing range counts as 16: 15 against none gives 15, and none on both sides gives 16.
      lf.event_range = std::min(lf.event_range.value_or(16), rf.event_range.value_or(16));
      break;
    default: break;
  }
}

}  // namespace

// Only ever turns the flag on. The search ends at the first line that asks for the feedback, even
// if the extension is not mapped.
void Session::enable_twcc_from_answer(std::span<const MediaLine> lines) {
  for (const auto& line : lines) {
    const auto params = PayloadParams::from_mline(line);
    if (std::ranges::any_of(params, &PayloadParams::fb_transport_cc)) {
      if (extensions_.contains(sdp::Extension(sdp::Extension::Kind::TransportWideCc))) twcc_ = true;
      return;
    }
  }
}

// Lines are applied as they are read, so a refusal at a later line leaves the earlier ones already
// applied. The returned pointers refer into `lines`, which must outlive them.
std::expected<std::vector<std::pair<uint32_t, const MediaLine*>>, std::string> Session::update_media_from_answer(
    std::span<const MediaLine> lines, std::span<const Mid> bundle) {
  std::vector<std::pair<uint32_t, const MediaLine*>> added;
  for (size_t i = 0; i < lines.size(); ++i) {
    const MediaLine& line = lines[i];
    if (!is_media_line(line)) continue;
    // The index counts every line, including those skipped above: in audio, application, video,
    // the video line has index 2.
    const auto index = static_cast<uint32_t>(i);
    const Mid mid = line.mid();
    if (Media* media = media_by_mid(mid)) {
      if (media->index() != index) return std::unexpected(format("Changed order for m-line with mid: {}", mid.text()));
      apply_mline(*media, line, bundle);
    } else if (std::ranges::any_of(media_, [&](const Media& m) { return m.index() == index; })) {
      // The mid is unknown but its position already belongs to some media, so the line would reuse
      // that slot.
      return std::unexpected(
          format("Answer recycles stopped m-line (not permitted per RFC 8829 §5.2.2): {}", mid.text()));
    } else {
      added.emplace_back(index, &line);
    }
  }
  return added;
}

void Session::apply_mline(Media& media, const MediaLine& line, std::span<const Mid> bundle) {
  // A disabled line whose mid is still in the bundle is handled like a live one. Outside the
  // bundle the media is disabled and its other state is left alone.
  if (line.disabled && !in_bundle(bundle, media.mid())) {
    media.disable();
    return;
  }
  const Direction direction = local_direction(line);
  // Inactive media that was not created locally does not start sending just because the peer is
  // willing to receive. Its send rids are still recorded below.
  const bool kept_inactive =
      direction == Direction::SendOnly && !media.created_locally() && media.direction() == Direction::Inactive;
  if (!kept_inactive) media.set_direction(direction);
  // `sends()` and `receives()` must be asked after the direction is set, because they decide which
  // rid lists this answer may replace.
  if (media.sends() || kept_inactive) media.set_send_rids(line_rids(line));
  if (media.receives()) media.set_recv_rids(line_rids(line));

  // Payload types and extensions are filled in together while the media has no payload types. Once
  // some have matched, later answers leave both untouched.
  if (media.pts().empty()) {
    const auto remote = PayloadParams::from_mline(line);
    std::span<const PayloadParams> view(remote);
    auto cursor = view.begin();
    std::vector<Pt> pts;
    while (auto pt = sdp::match_next_pt(cursor, view, codecs_.params(), line)) pts.push_back(*pt);
    media.set_pts(std::move(pts));
    ExtensionMap map;
    for (const auto& attr : line.attrs) {
      const auto* ext = std::get_if<MediaAttribute::ExtMap>(&attr.value);
      if (!ext || ext->id < 1 || ext->id > 16) continue;
      const auto* slot = extensions_.slot(ext->id);
      // An id is copied only when the session maps the same extension at the same id, so the
      // media's map never disagrees with the session's.
      if (slot && slot->extension == ext->ext) map.clone_slot(ext->id, extensions_);
    }
    media.set_extensions(std::move(map));
  }

  const auto* simulcast = line_simulcast(line);
  // The first simulcast description stays; later answers do not replace it.
  if (simulcast && !media.simulcast()) media.set_simulcast(Simulcast{simulcast->recv, simulcast->send, false});

  // Without simulcast, receive streams can be made up front from the SSRCs the line announces.
  if (media.receives() && !simulcast) {
    struct Info {
      Ssrc ssrc;
      std::optional<Ssrc> repairs;
    };
    std::vector<Info> infos;
    // Finds or appends the entry of an SSRC. The reference is good only until the next call, since
    // appending may move the vector's elements.
    auto info = [&](Ssrc ssrc) -> Info& {
      auto it = std::ranges::find(infos, ssrc, &Info::ssrc);
      if (it != infos.end()) return *it;
      return infos.emplace_back(Info{ssrc, std::nullopt});
    };
    for (const auto& attr : line.attrs) {
      if (const auto* s = std::get_if<MediaAttribute::Ssrc>(&attr.value)) {
        info(s->ssrc);
      } else if (const auto* g = std::get_if<MediaAttribute::SsrcGroup>(&attr.value)) {
        // In a FID pair the second SSRC repairs the first. With SSRC attributes for 1000 and 2000
        // and the group "1000 2000", one stream results: 1000 with RTX 2000. The group alone does
        // not create an entry for 1000.
        if (ascii_iequals(g->semantics, "fid") && g->ssrcs.size() == 2) info(g->ssrcs[1]).repairs = g->ssrcs[0];
      }
    }
    for (const auto& i : infos) {
      if (i.repairs) continue;
      auto repair = std::ranges::find_if(infos, [&](const Info& r) { return r.repairs == i.ssrc; });
      stream_rx_or_insert(i.ssrc, repair == infos.end() ? std::nullopt : std::optional<Ssrc>(repair->ssrc),
                          media.mid(), std::nullopt);
    }
  }
}

// Payload types and extension ids are settled in the session-wide configuration first, and only
// then copied to the media by `apply_mline`.
void Session::add_media_from_answer(uint32_t index, const MediaLine& line, std::span<const Mid> bundle) {
  Media media = Media::new_with_random_ids(*random_);
  media.set_mid(line.mid());
  media.set_index(index);
  media.set_kind(line.typ.kind() == sdp::MediaType::Kind::Audio ? sdp::MediaKind::Audio : sdp::MediaKind::Video);
  media.set_initial_direction(line.disabled ? Direction::Inactive : local_direction(line));
  const MediaAttribute::Msid* msid = nullptr;
  for (const auto& attr : line.attrs) {
    if ((msid = std::get_if<MediaAttribute::Msid>(&attr.value))) break;
  }
  // A stream id of "-" names no stream, so a random msid is used, as when the attribute is absent.
  // Trimming serves the comparison only; the ids are stored as received.
  if (msid && trim(msid->stream_id) != "-") media.set_msid({msid->stream_id, msid->track_id});
  else media.set_msid(Media::random_msid(*random_));

  // Payload types: the configuration takes the answer's numbers where it
  // can, so both sides send what the other expects.
  const auto remote = PayloadParams::from_mline(line);
  const bool sendonly = remote_sendonly(line);
  sdp::PtSet claimed;
  std::vector<Pt> exclude;
  // Numbers of settled entries are claimed and cannot be given out again. Numbers of unsettled
  // entries are only avoided by `allocate`, so an answer may still claim them.
  for (const auto& l : codecs_.params()) {
    for (const auto& pt : {std::optional<Pt>(l.pt), l.rtx_pt, l.red_pt}) {
      if (!pt) continue;
      if (l.locked) claimed.claim(*pt);
      else exclude.push_back(*pt);
    }
  }
  // The number is excluded from further allocation but not claimed; the caller has to claim it.
  auto allocate = [&]() -> std::optional<Pt> {
    auto pt = claimed.allocate(exclude);
    if (pt) exclude.push_back(*pt);
    return pt;
  };
  if (!remote.empty()) {
    for (auto& l : codecs_.params()) {
      const PayloadParams* best = nullptr;
      uint32_t best_score = 0;
      for (const auto& r : remote) {
        // Unless the peer only sends, an unsettled AMR-WB entry passes over remote entries whose
        // number is taken, so several such entries can match different remote ones.
        if (l.codec == sdp::Codec::AmrWb && !l.locked && !sendonly && claimed.is_claimed(r.pt)) continue;
        const auto score = sdp::codec_match_score(l, r);
        // On equal scores the later remote entry wins: scores 90, 80, 90 pick the third.
        if (score && (!best || *score >= best_score)) {
          best = &r;
          best_score = *score;
        }
      }
      if (!best) continue;
      const PayloadParams& r = *best;
      const PayloadParams before = l;
      if (!l.locked) l.fb_transport_cc = l.fb_transport_cc && r.fb_transport_cc;
      merge_format(l, r);
      if (l.locked) {
        // A settled entry keeps its numbers. Its merged format stays only if it still describes
        // the same codec; otherwise the whole entry is restored.
        if (!l.same_codec(before)) l = before;
        continue;
      }
      std::optional<Pt> candidate = r.pt;
      // When the peer only sends and its number is already claimed, the entry keeps its own number
      // if that is free, or else gets a new one. With 111 claimed and the entry at a free 96, it
      // stays at 96.
      if (sendonly && claimed.is_claimed(r.pt)) {
        candidate = claimed.is_claimed(l.pt) ? allocate() : std::optional<Pt>(l.pt);
        if (!candidate) continue;
        exclude.push_back(*candidate);
      }
      // If the number is taken, the entry remains unsettled and the pass after this loop may move
      // it.
      if (!claimed.claim(*candidate)) continue;
      l.pt = *candidate;
      if (r.rtx_pt && sendonly && claimed.is_claimed(*r.rtx_pt)) {
        std::optional<Pt> rtx = l.rtx_pt && !claimed.is_claimed(*l.rtx_pt) ? l.rtx_pt : allocate();
        l.rtx_pt = rtx;
      } else {
        l.rtx_pt = r.rtx_pt;
      }
      // The main number is claimed first, then RTX, then RED, so each sees the ones before it. An
      // RTX number that cannot be claimed is dropped and the entry goes on without RTX.
      if (l.rtx_pt && !claimed.claim(*l.rtx_pt)) l.rtx_pt.reset();
      // RED survives only for audio and only when both sides name a number for it.
      if (l.red_pt && r.red_pt && sdp::is_audio(l.codec)) {
        if (!claimed.is_claimed(*r.red_pt)) l.red_pt = r.red_pt;
        else l.red_pt = sendonly ? allocate() : std::nullopt;
        if (l.red_pt && !claimed.claim(*l.red_pt)) l.red_pt.reset();
      } else {
        l.red_pt.reset();
      }
      l.locked = true;
    }
  }
  // Unsettled entries that now collide with a settled one move aside.
  for (auto& l : codecs_.params()) {
    // The main number decides whether an entry moves; its RED and RTX numbers are then replaced
    // along with it.
    if (l.locked || !claimed.is_claimed(l.pt)) continue;
    auto pt = allocate();
    if (!pt) break;
    claimed.claim(*pt);
    l.pt = *pt;
    if (l.red_pt) {
      l.red_pt = allocate();
      if (l.red_pt) claimed.claim(*l.red_pt);
    }
    if (l.rtx_pt) {
      auto rtx = allocate();
      if (!rtx) break;
      claimed.claim(*rtx);
      l.rtx_pt = rtx;
    }
  }

  // Extension ids: the answer's ids win where neither slot is settled.
  for (const auto& attr : line.attrs) {
    const auto* ext = std::get_if<MediaAttribute::ExtMap>(&attr.value);
    if (!ext || ext->id < 1 || ext->id > 16) continue;
    const auto at = extensions_.id_of(ext->ext);
    if (!at) continue;
    if (*at == ext->id) {
      extensions_.lock(*at);
    } else if (!extensions_.is_locked(*at) && !extensions_.is_locked(ext->id)) {
      extensions_.lock(*at);
      extensions_.swap_slots(*at, ext->id);
    }
  }

  // Has to follow the negotiation above, since it matches against the updated payload types and
  // extension slots.
  apply_mline(media, line, bundle);
  media_.push_back(std::move(media));
}

// The media must already have been made from the answer under this mid; its absence is fatal.
void Session::apply_added_media(const sdp::Change::AddMedia& change) {
  Media* media = media_by_mid(change.mid);
  fatal_unless(media != nullptr, "Media to be added for pending mid");
  media->set_cname(change.cname);
  if (change.msid) media->set_msid(*change.msid);
  media->set_created_locally(true);
  for (size_t i = 0; i < change.ssrcs.size(); ++i) {
    std::optional<Rid> rid;
    // Rids pair with SSRCs by position. With three SSRCs and two rids, the third stream has no
    // rid.
    if (i < change.rids.size()) rid = change.rids[i];
    auto& stream = stream_tx_or_insert(change.ssrcs[i].ssrc, change.ssrcs[i].rtx, SendQueueId{change.mid, rid});
    stream.reset_rtx(resend_size(media->kind()));
  }
}

// Streams that exist are kept, so repeated calls add nothing. Pending additions should be applied
// first, so that their chosen SSRCs are found here instead of random ones being drawn.
void Session::ensure_streams() {
  for (const auto& media : media_) {
    if (!media.sends()) continue;
    std::vector<std::optional<Rid>> rids;
    if (media.simulcast()) {
      for (const auto& layer : media.simulcast()->send) rids.emplace_back(Rid::from_text(layer.rid));
    } else {
      rids.emplace_back(std::nullopt);
    }
    // RTX is wanted when at least one payload type of this media has an RTX number in the
    // configuration, so the media's payload types must be set by now.
    const bool want_rtx = std::ranges::any_of(codecs_.params(), [&](const PayloadParams& p) {
      return p.rtx_pt && std::ranges::find(media.pts(), p.pt) != media.pts().end();
    });
    for (const auto& rid : rids) {
      const SendQueueId id{media.mid(), rid};
      if (stream_tx_by_mid_rid(id)) continue;
      const Ssrc ssrc = new_unused_ssrc();
      std::optional<Ssrc> rtx;
      if (want_rtx) {
        // The main SSRC is not yet registered with a stream, so the draw could return it again;
        // the loop rules that out.
        do {
          rtx = new_unused_ssrc();
        } while (*rtx == ssrc);
      }
      stream_tx_or_insert(ssrc, rtx, id).reset_rtx(resend_size(media.kind()));
    }
  }
}

}  // namespace telvo::media
