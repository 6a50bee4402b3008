/*
 * Queues local changes on a handle and turns them, with the session's existing m-lines, into one
 * SDP offer. The queueing calls append to `changes_` and mark the session dirty; `add_channel`
 * also reserves an id in the session's table straight away. `make_offer` consumes the handle: it
 * settles ICE and SCTP values, orders the line sources, renders each line, then applies direction
 * changes and builds the session attributes from the finished lines. The change list is read
 * throughout and moves into the pending offer only at the end.
 */
#include "engine/sdp/negotiate/offer.h"

#include <algorithm>
#include <string>

#include "engine/common/random.h"
#include "engine/sdp/base64.h"

namespace telvo::sdp {

namespace {

constexpr uint16_t kSctpPort = 5000;  // RFC 8841 section 5.2: both ends use 5000
constexpr size_t kDataChannelMidLength = 3;

void replace_first_direction(MediaLine& line, Direction direction) {
  // Overwrites in place, so the attribute keeps its position; a line without a direction attribute
  // stays as it is.
  auto it = std::ranges::find_if(line.attrs, [](const MediaAttribute& a) { return a.is_direction(); });
  if (it != line.attrs.end()) *it = direction_attribute(direction);
}

}  // namespace

uint64_t draw_session_id(RandomSource& random) {
  // Two halvings are the most it takes: 2^63 becomes 2^62, which is still too large, then 2^61.
  uint64_t id = random.next_u64();
  while (id >= (uint64_t{1} << 62)) id >>= 1;
  return id;
}

MediaLine DataChannelMline::as_media_line(std::vector<MediaAttribute> shared, std::span<const SsrcEntry>,
                                          std::span<const PayloadParams>) const {
  shared.emplace_back(MediaAttribute::Mid{mid_});
  shared.emplace_back(MediaAttribute::SctpPort{kSctpPort});
  MediaLine line;
  line.attrs = std::move(shared);
  line.typ = MediaType::application();
  line.proto = Proto::Sctp;
  return line;
}

bool SdpApi::mid_taken(const Mid& mid) const {
  for (const auto* media : session_->media()) {
    if (media->mid() == mid) return true;
  }
  const auto& dc = session_->negotiation().data_channel_mline;
  if (dc && dc->mid() == mid) return true;
  // Queued lines are not in the session yet, so a mid can be taken by this handle alone.
  return std::ranges::any_of(changes_.list(), [&](const Change& c) {
    if (const auto* m = std::get_if<Change::AddMedia>(&c.value)) return m->mid == mid;
    if (const auto* m = std::get_if<Change::AddChannelMline>(&c.value)) return m->mid == mid;
    return false;
  });
}

std::expected<ChannelId, StreamIdInUse> SdpApi::add_channel(ChannelConfig config) {
  auto& negotiation = session_->negotiation();
  // Issuing comes first so that a refused stream id returns before anything is queued. The new
  // entry has no configuration yet; that travels in the AddChannel change.
  auto id = negotiation.channels.issue(config.negotiated);
  if (!id) return id;
  const bool has_mline = negotiation.data_channel_mline ||
                         std::ranges::any_of(changes_.list(), [](const Change& c) {
                           return std::holds_alternative<Change::AddChannelMline>(c.value);
                         });
  if (!has_mline) {
    Mid mid;
    do {
      mid = Mid::from_text(random_id_text(session_->random(), kDataChannelMidLength));
    } while (mid_taken(mid));
    // Queuing the m-line makes `has_mline` true for the next call, so several channels on one
    // handle share a single line.
    changes_.push(Change::AddChannelMline{mid});
  }
  changes_.push(Change::AddChannel{*id, std::move(config)});
  session_->mark_dirty();
  return id;
}

void SdpApi::add_media(Change::AddMedia media) {
  changes_.push(std::move(media));
  session_->mark_dirty();
}

void SdpApi::set_direction(Mid mid, Direction direction) {
  changes_.push(Change::SetDirection{mid, direction});
  session_->mark_dirty();
}

void SdpApi::ice_restart(IceCreds creds, bool keep_candidates) {
  changes_.push(Change::IceRestart{std::move(creds), keep_candidates});
  session_->mark_dirty();
}

std::optional<Offer> SdpApi::make_offer() && {
  if (changes_.empty()) return std::nullopt;
  OfferSession& session = *session_;
  NegotiationState& negotiation = session.negotiation();

  session.mark_dirty();
  // The offer keeps the value from before the increment: with the counter at 4, it carries 4 and
  // the state moves to 5. The channels-only path below advances it too.
  const uint64_t counter = negotiation.change_counter++;

  // `add_channel` queues an m-line change when none exists, so a list of channels alone means the
  // session already has the line and no new SDP is needed.
  if (changes_.only_channels()) {
    for (auto& channel : changes_.take_channels()) negotiation.channels.replace(channel.id, std::move(channel.config));
    return std::nullopt;
  }

  session.take_offerer_ice_role();

  const bool has_data_channel =
      negotiation.data_channel_mline || std::ranges::any_of(changes_.list(), [](const Change& c) {
        return std::holds_alternative<Change::AddChannelMline>(c.value);
      });
  // Must run before `snap_local_init` is read below, since this call is what makes the chunk.
  if (has_data_channel) session.prepare_snap_init();

  IceCreds creds;
  std::vector<Candidate> candidates;
  // A restart that does not keep candidates leaves the list empty, so the offer carries new
  // credentials and no candidates. Kept candidates are restamped with the new ufrag to match those
  // credentials.
  if (auto restart = changes_.ice_restart_creds()) {
    creds = std::move(restart->creds);
    if (restart->keep_candidates) {
      candidates = session.local_candidates();
      for (auto& candidate : candidates) candidate.ufrag = creds.ufrag;
    }
  } else {
    creds = session.local_ice_creds();
    candidates = session.local_candidates();
  }

  std::optional<std::string> snap_value;
  if (auto chunk = session.snap_local_init()) snap_value = base64(*chunk);

  // The m-line sources: existing lines by index, then the lines this offer adds.
  std::vector<const MediaLineSource*> sources = session.media();
  if (negotiation.data_channel_mline) sources.push_back(&*negotiation.data_channel_mline);
  // Media comes in any order and the data-channel line is appended last, so sorting by index
  // restores the document order.
  std::ranges::stable_sort(sources, {}, [](const MediaLineSource* s) { return s->index(); });
  // Owns the lines that exist only for this offer. `sources` holds plain pointers into it, so it
  // has to outlive the last loop over them.
  std::vector<std::unique_ptr<MediaLineSource>> added;
  // New lines continue after the existing ones: with two present, the added lines get indexes 2
  // and 3, in the order they were queued.
  uint32_t next_index = static_cast<uint32_t>(sources.size());
  for (const auto& change : changes_.list()) {
    if (const auto* media = std::get_if<Change::AddMedia>(&change.value)) {
      added.push_back(session.media_from_added(*media, next_index++));
    } else if (const auto* mline = std::get_if<Change::AddChannelMline>(&change.value)) {
      added.push_back(std::make_unique<DataChannelMline>(mline->mid, next_index++));
    }
  }
  for (const auto& source : added) sources.push_back(source.get());

  const Fingerprint fingerprint = session.local_fingerprint();
  std::vector<MediaLine> lines;
  lines.reserve(sources.size());
  for (const MediaLineSource* source : sources) {
    std::vector<MediaAttribute> shared;
    // Only the first line lists the candidates; the bundled lines share one transport, so
    // repeating them would add nothing.
    if (source->index() == 0) {
      for (const auto& candidate : candidates) shared.emplace_back(MediaAttribute::Candidate{candidate});
    }
    shared.emplace_back(MediaAttribute::IceUfrag{creds.ufrag});
    shared.emplace_back(MediaAttribute::IcePwd{creds.pass});
    shared.emplace_back(MediaAttribute::IceOptions{"trickle"});
    shared.emplace_back(MediaAttribute::Fingerprint{fingerprint});
    shared.emplace_back(MediaAttribute::Setup{Setup::ActPass});

    const Mid mid = source->mid();
    std::vector<SsrcEntry> ssrcs = session.send_ssrcs(mid);
    // A line being added has its SSRCs in its change, so they are appended to whatever the session
    // reports for that mid.
    auto pending = std::ranges::find_if(changes_.list(), [&](const Change& c) {
      const auto* media = std::get_if<Change::AddMedia>(&c.value);
      return media && media->mid == mid;
    });
    if (pending != changes_.list().end()) {
      const auto& more = std::get<Change::AddMedia>(pending->value).ssrcs;
      ssrcs.insert(ssrcs.end(), more.begin(), more.end());
    }
    const auto params = session.payload_params(source->kind());
    lines.push_back(source->as_media_line(std::move(shared), ssrcs, params));
  }

  for (auto& line : lines) {
    if (line.typ.kind() != MediaType::Kind::Application) continue;
    line.attrs.emplace_back(MediaAttribute::MaxMessageSize{session.max_message_size()});
    if (snap_value) line.attrs.emplace_back(MediaAttribute::SctpInit{*snap_value});
  }

  // Runs over rendered lines, so it also reaches lines added by this offer. Changes apply in queue
  // order and the last one for a mid wins; a mid with no line is skipped.
  for (const auto& change : changes_.list()) {
    const auto* set = std::get_if<Change::SetDirection>(&change.value);
    if (!set) continue;
    auto line = std::ranges::find_if(lines, [&](const MediaLine& l) { return l.mid() == set->mid; });
    if (line != lines.end()) replace_first_direction(*line, set->direction);
  }

  SessionAttribute::Group bundle{"BUNDLE", {}};
  for (const auto& line : lines) {
    // A disabled line is left out of the bundle but stays in `lines`, which keeps the positions of
    // the lines after it.
    if (!line.disabled) bundle.mids.push_back(line.mid());
  }
  SessionAttribute::MsidSemantic msid_semantic{"WMS", {}};
  for (const MediaLineSource* source : sources) {
    auto msid = source->msid();
    if (!msid) continue;
    // Audio and video of one stream report the same stream id, which is listed once.
    if (std::ranges::find(msid_semantic.stream_ids, msid->first) == msid_semantic.stream_ids.end()) {
      msid_semantic.stream_ids.emplace_back(msid->first);
    }
  }

  Offer offer;
  auto& attrs = offer.sdp.session.attrs;
  attrs.emplace_back(std::move(bundle));
  attrs.emplace_back(SessionAttribute::ExtmapAllowMixed{});
  attrs.emplace_back(std::move(msid_semantic));
  if (session.ice_lite()) attrs.emplace_back(SessionAttribute::IceLite{});
  offer.sdp.session.id = negotiation.session_id;
  offer.sdp.media_lines = std::move(lines);
  // Channel configurations are not installed on this path; they leave with the changes in the
  // pending offer.
  offer.pending = PendingOffer{std::move(changes_), counter};
  return offer;
}

}  // namespace telvo::sdp
