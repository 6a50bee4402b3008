// Answer acceptance: the peer's answer is checked against the offer it
// answers and applied, in one fixed order of checks and changes, ending with
// the SCTP start. A refusal returns at the first failing check and leaves
// what the earlier steps changed.
#include <algorithm>
#include <limits>

#include "engine/common/fatal.h"
#include "engine/common/text.h"
#include "engine/sdp/base64.h"
#include "engine/session/rtc.h"

namespace telvo::rtc {

namespace {

using sdp::MediaAttribute;
using sdp::MediaLine;
using sdp::SessionAttribute;

// The result points into the line's own attribute list, so it is usable only while that line lives
// unchanged. Null means no attribute of type A occurs; when several do, the earliest wins.
template <class A>
const A* first_media_attr(const MediaLine& line) {
  for (const auto& attr : line.attrs) {
    if (const auto* a = std::get_if<A>(&attr.value)) return a;
  }
  return nullptr;
}

template <class A>
const A* first_session_attr(const sdp::SdpSession& session) {
  for (const auto& attr : session.attrs) {
    if (const auto* a = std::get_if<A>(&attr.value)) return a;
  }
  return nullptr;
}

// The mids of the first a=group whose semantics is exactly "BUNDLE".
std::optional<std::vector<Mid>> bundle_mids(const sdp::SdpSession& session) {
  // Groups with other semantics are passed over. No result means there is no BUNDLE group, while
  // an empty list means a group that names no mids; `leading_lines` treats both alike, but
  // `accept_answer` refuses the first.
  for (const auto& attr : session.attrs) {
    const auto* group = std::get_if<SessionAttribute::Group>(&attr.value);
    if (group && group->semantics == "BUNDLE") return group->mids;
  }
  return std::nullopt;
}

// The m-lines whose ICE, setup and fingerprint lines count: with a BUNDLE
// group of at least one mid only the line of its first mid, else all.
std::vector<const MediaLine*> leading_lines(const sdp::Sdp& answer, const std::optional<std::vector<Mid>>& bundle) {
  std::vector<const MediaLine*> out;
  // If no m-line carries the group's first mid, the list stays empty, and the ICE, setup and
  // fingerprint lookups are left with the session-level attributes alone.
  if (bundle && !bundle->empty()) {
    for (const auto& line : answer.media_lines) {
      if (line.mid() == bundle->front()) {
        out.push_back(&line);
        break;
      }
    }
    return out;
  }
  for (const auto& line : answer.media_lines) out.push_back(&line);
  return out;
}

// The strongest fingerprint of a list (by `fingerprint_hash_kind`), the
// earliest on a tie.
template <class Attr, class List>
std::optional<sdp::Fingerprint> strongest_fingerprint(const List& attrs) {
  std::optional<sdp::Fingerprint> best;
  for (const auto& attr : attrs) {
    const auto* f = std::get_if<typename Attr::Fingerprint>(&attr.value);
    if (!f) continue;
    // A smaller hash kind ranks as stronger. The strict comparison keeps the earlier of two
    // equals.
    if (!best || sdp::fingerprint_hash_kind(f->value.hash_func) < sdp::fingerprint_hash_kind(best->hash_func)) {
      best = f->value;
    }
  }
  return best;
}

std::unexpected<RtcError> refuse_remote(std::string text) { return std::unexpected(RtcError::remote_sdp(std::move(text))); }
std::unexpected<RtcError> refuse_inconsistent(std::string text) {
  return std::unexpected(RtcError::sdp(sdp::SdpError::inconsistent(std::move(text))));
}

const MediaLine* first_application_line(const sdp::Sdp& answer) {
  for (const auto& line : answer.media_lines) {
    if (line.typ.kind() == sdp::MediaType::Kind::Application) return &line;
  }
  return nullptr;
}

}  // namespace

// The offer and answer are taken by value: the offer's channels are moved out of it, and
// `leading`, `app` and `added` hold pointers into the answer's m-lines, so `answer.media_lines`
// must not be resized before the return. The counter has to be exactly one past the offer's: an
// offer with counter 4 is accepted only while `change_counter` is 5. This check and the ICE-Lite
// one come before any change to the session.
std::expected<void, RtcError> Rtc::accept_answer(sdp::PendingOffer offer, sdp::Sdp answer) {
  // The offer must be the latest one written.
  if (negotiation_.change_counter != offer.counter + 1) return std::unexpected(RtcError::of(RtcError::Kind::ChangesOutOfOrder));
  if (ice_.ice_lite() && first_session_attr<SessionAttribute::IceLite>(answer.session)) {
    return refuse_remote("Both peers being ICE-Lite not supported");
  }
  mark_both_dirty();

  const auto bundle = bundle_mids(answer.session);
  const auto leading = leading_lines(answer, bundle);

  // Remote ICE credentials: a consulted line's own, else the session's.
  std::optional<IceCreds> creds;
  const auto* session_ufrag = first_session_attr<SessionAttribute::IceUfrag>(answer.session);
  const auto* session_pwd = first_session_attr<SessionAttribute::IcePwd>(answer.session);
  for (const MediaLine* line : leading) {
    const auto* u = first_media_attr<MediaAttribute::IceUfrag>(*line);
    const auto* p = first_media_attr<MediaAttribute::IcePwd>(*line);
    // Each half falls back to the session level by itself, so a line with its own ufrag but no
    // password is paired with the session's password. The first line for which both halves are
    // found ends the search.
    const std::string* ufrag = u ? &u->value : session_ufrag ? &session_ufrag->value : nullptr;
    const std::string* pwd = p ? &p->value : session_pwd ? &session_pwd->value : nullptr;
    if (ufrag && pwd) {
      creds = IceCreds{*ufrag, *pwd};
      break;
    }
  }
  // This matters when `leading` is empty; with at least one line, the loop would already have
  // found the two session values.
  if (!creds && session_ufrag && session_pwd) creds = IceCreds{session_ufrag->value, session_pwd->value};
  if (!creds) return refuse_remote("missing a=ice-ufrag/pwd");
  // This session never offers an ICE restart, so changed credentials are
  // always a restart the offer did not ask for.
  if (const auto& held = ice_.remote_credentials(); held && *held != *creds) {
    return refuse_remote("Ice restart in answer without one in the preceeding offer");
  }
  // Differing credentials were refused above, so this can be true only while none are held, that
  // is, on the first answer to get this far.
  if (ice_.remote_credentials() != creds) ice_.set_remote_credentials(*creds);

  // Every candidate of the answer, each distinct one once.
  std::vector<Candidate> candidates;
  // Session-level candidates are collected first, then those of the m-lines, and a repeat keeps
  // its first position. Unlike the credentials, candidates are read from every m-line, not just
  // the leading ones.
  auto collect = [&](const Candidate& c) {
    if (std::ranges::find(candidates, c) == candidates.end()) candidates.push_back(c);
  };
  for (const auto& attr : answer.session.attrs) {
    if (const auto* c = std::get_if<SessionAttribute::Candidate>(&attr.value)) collect(c->value);
  }
  for (const auto& line : answer.media_lines) {
    for (const auto& attr : line.attrs) {
      if (const auto* c = std::get_if<MediaAttribute::Candidate>(&attr.value)) collect(c->value);
    }
  }
  for (auto& candidate : candidates) ice_.add_remote_candidate(std::move(candidate));

  // The DTLS role, once: passive in the answer makes this side the client.
  mark_both_dirty();
  // Once a role is active, the setup attributes of later answers are not looked at. Before that,
  // the first leading line with a setup value wins over the session's, and `decide_role` also gets
  // to handle the case where neither has one.
  if (!dtls_.active()) {
    std::optional<sdp::Setup> setup;
    for (const MediaLine* line : leading) {
      if (const auto* s = first_media_attr<MediaAttribute::Setup>(*line)) {
        setup = s->value;
        break;
      }
    }
    if (!setup) {
      if (const auto* s = first_session_attr<SessionAttribute::Setup>(answer.session)) setup = s->value;
    }
    if (auto decided = dtls_.decide_role(setup, last_now_); !decided) {
      return std::unexpected(RtcError::dtls(decided.error()));
    }
  }

  // The remote fingerprint, once.
  if (!dtls_.remote_fingerprint()) {
    std::optional<sdp::Fingerprint> chosen;
    for (const MediaLine* line : leading) {
      // The assignment is also the loop condition: the first leading line with a fingerprint ends
      // the search. Strength is compared only within one attribute list, so a stronger hash on a
      // later line does not displace it.
      if ((chosen = strongest_fingerprint<MediaAttribute>(line->attrs))) break;
    }
    if (!chosen) chosen = strongest_fingerprint<SessionAttribute>(answer.session.attrs);
    if (!chosen) {
      // Other refusals in this function leave `state_` alone; this one closes the session.
      state_ = RtcState::Closed;
      return refuse_remote("missing a=fingerprint");
    }
    dtls_.set_remote_fingerprint(std::move(*chosen));
  }

  // The peer's SCTP INIT for SNAP.
  const MediaLine* app = first_application_line(answer);
  const auto* init_attr = app ? first_media_attr<MediaAttribute::SctpInit>(*app) : nullptr;
  const bool started = sctp_.started();
  // The local INIT is asked for only before the association starts; afterwards the exchange is
  // over and the flag stays false.
  const bool local_init_offered = !started && snap_local_init().has_value();
  bool remote_init_accepted = false;
  if (!init_attr) {
    // A running association needs the attribute repeated only if it holds the peer's INIT from
    // SNAP; one started without it accepts the absence.
    if (started && sctp_.snap && sctp_.snap->remote_init) {
      return refuse_remote("Missing a=sctp-init for established SNAP SCTP association");
    }
  } else if (started) {
    // The stored bytes are encoded again and compared with the attribute as text. A started
    // association that holds no remote INIT ignores the attribute.
    if (sctp_.snap && sctp_.snap->remote_init && sdp::base64(*sctp_.snap->remote_init) != init_attr->value) {
      return refuse_remote("Changed a=sctp-init for existing SCTP association");
    }
  } else {
    // Settings created here have no local INIT. The peer's INIT can then be stored, but the check
    // before `start_sctp` wants both and falls back to the plain start.
    if (!sctp_.snap) sctp_.snap = SnapSettings{std::nullopt, std::nullopt, sctp::TransportConfig::make(0x40000)};
    if (auto bytes = sdp::decode_base64_strict(init_attr->value)) {
      sctp_.snap->remote_init = std::move(*bytes);
      remote_init_accepted = true;
    } else {
      // An undecodable value is not a refusal: dropping the settings leads to the plain start.
      sctp_.snap.reset();
    }
  }

  // The channels are held aside from here and installed only at the end, so a refusal in between
  // installs none of them.
  std::vector<sdp::Change::AddChannel> channels = offer.changes.take_channels();

  std::optional<uint32_t> remote_max_message_size;
  if (app) {
    if (const auto* m = first_media_attr<MediaAttribute::MaxMessageSize>(*app)) {
      constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
      // Zero stands for no limit and becomes the largest 32-bit value. A larger value is capped,
      // so 5000000000 becomes 4294967295, while 262144 passes unchanged.
      remote_max_message_size = static_cast<uint32_t>(m->value == 0 ? kMax : std::min(m->value, kMax));
    }
  }

  // The answer must be consistent in itself.
  mark_both_dirty();
  for (const auto& line : answer.media_lines) {
    if (auto message = line.check()) return refuse_inconsistent(*message);
  }
  // Every pair of lines is compared once. The checks below find lines and offered changes by mid
  // and rely on each mid naming a single line.
  for (size_t i = 0; i < answer.media_lines.size(); ++i) {
    const Mid mid = answer.media_lines[i].mid();
    for (size_t j = i + 1; j < answer.media_lines.size(); ++j) {
      if (answer.media_lines[j].mid() == mid) {
        return refuse_inconsistent(format("Mid {} is used by more than one m-line", mid.text()));
      }
    }
  }
  if (!bundle) return refuse_inconsistent("Session attribute a=group missing");
  auto in_group = [&](const Mid& mid) { return std::ranges::find(*bundle, mid) != bundle->end(); };
  size_t counted = 0;
  for (const auto& line : answer.media_lines) {
    if (!line.disabled || in_group(line.mid())) ++counted;
  }
  if (bundle->size() != counted) {
    return refuse_inconsistent(format("a=group mid count doesn't match m-line count {} != {}", bundle->size(), counted));
  }
  size_t cursor = 0;
  for (const auto& line : answer.media_lines) {
    if (cursor >= bundle->size()) break;
    const Mid mid = line.mid();
    if (line.disabled && !in_group(mid)) continue;
    if (mid != (*bundle)[cursor]) {
      return refuse_inconsistent(format("Mid order not matching a=group {} != {}", mid.text(), (*bundle)[cursor].text()));
    }
    ++cursor;
  }

  // Known media take their m-lines; the lines the offer added are new.
  media_.enable_twcc_from_answer(answer.media_lines);
  auto updated = media_.update_media_from_answer(answer.media_lines, *bundle);
  if (!updated) return refuse_remote(std::move(updated.error()));
  std::vector<std::pair<uint32_t, const MediaLine*>> added = std::move(*updated);
  for (size_t i = 0; i < answer.media_lines.size(); ++i) {
    const MediaLine& line = answer.media_lines[i];
    const auto index = static_cast<uint32_t>(i);
    if (line.typ.kind() != sdp::MediaType::Kind::Application) continue;
    // Without a data channel m-line so far, the application line joins the added ones. Otherwise
    // its index is fixed: a line held at index 1 may not come back at index 2.
    if (!negotiation_.data_channel_mline) {
      added.emplace_back(index, &line);
    } else if (negotiation_.data_channel_mline->index() != index) {
      return refuse_remote(format("Changed order for m-line with mid: {}", line.mid().text()));
    }
  }
  // The application line was appended after the media lines, so sorting by index restores the
  // answer's order.
  std::ranges::sort(added, {}, &std::pair<uint32_t, const MediaLine*>::first);
  size_t offered_lines = 0;
  for (const auto& change : offer.changes.list()) {
    if (std::holds_alternative<sdp::Change::AddMedia>(change.value) ||
        std::holds_alternative<sdp::Change::AddChannelMline>(change.value)) {
      ++offered_lines;
    }
  }
  // Equal counts, unique mids and the lookup by mid below together pair each added line with
  // exactly one offered change, so none of the offered lines goes unanswered.
  if (offered_lines != added.size()) {
    return refuse_remote(format("Differing m-line count in offer vs answer: {} != {}", offered_lines, added.size()));
  }
  // All added lines are checked in this loop before the next one adds any, so a wrong mid or kind
  // is refused before `add_media_from_answer` runs.
  for (const auto& [index, line] : added) {
    const Mid mid = line->mid();
    auto change = std::ranges::find_if(offer.changes.list(), [&](const sdp::Change& c) {
      if (const auto* m = std::get_if<sdp::Change::AddMedia>(&c.value)) return m->mid == mid;
      if (const auto* m = std::get_if<sdp::Change::AddChannelMline>(&c.value)) return m->mid == mid;
      return false;
    });
    if (change == offer.changes.list().end()) return refuse_remote(format("Mid in answer is not in offer: {}", mid.text()));
    const auto kind = line->typ.kind();
    if (std::holds_alternative<sdp::Change::AddMedia>(change->value)) {
      if (kind != sdp::MediaType::Kind::Audio && kind != sdp::MediaType::Kind::Video) {
        return refuse_remote(
            format("Answer m-line for mid ({}) is not of media type: {}", mid.text(), line->typ.debug_text()));
      }
    } else if (kind != sdp::MediaType::Kind::Application) {
      return refuse_remote(
          format("Answer m-line for mid ({}) is not a data channel: {}", mid.text(), line->typ.debug_text()));
    }
  }
  for (const auto& [index, line] : added) {
    const Mid mid = line->mid();
    if (line->typ.kind() != sdp::MediaType::Kind::Application) {
      media_.add_media_from_answer(index, *line, *bundle);
      continue;
    }
    // The first application line sets the mid and index. A second one in the same answer has a
    // different mid and is refused by the next branch.
    if (!negotiation_.data_channel_mline) {
      negotiation_.data_channel_mline.emplace(mid, index);
    } else if (negotiation_.data_channel_mline->mid() != mid) {
      return refuse_remote(format("App mid changed {} != {}", mid.text(), negotiation_.data_channel_mline->mid().text()));
    } else if (negotiation_.data_channel_mline->index() != index) {
      return refuse_remote(format("App index changed {} != {}", index, negotiation_.data_channel_mline->index()));
    }
  }

  for (const auto& change : offer.changes.list()) {
    if (const auto* media = std::get_if<sdp::Change::AddMedia>(&change.value)) media_.apply_added_media(*media);
  }
  media_.ensure_streams();

  // SNAP only when both INIT chunks made it; otherwise the plain start.
  if (local_init_offered && !remote_init_accepted) sctp_.snap.reset();

  // The default value is success, which is what an answer without a data channel m-line returns.
  std::expected<void, RtcError> started_sctp;
  if (negotiation_.data_channel_mline) {
    fatal_unless(dtls_.active().has_value(), "DTLS to be inited");
    std::optional<SnapSettings> snap;
    // The settings are copied, not moved, because later answers are compared with the remote INIT
    // kept in `sctp_.snap`.
    if (sctp_.snap && sctp_.snap->local_init && sctp_.snap->remote_init) snap = sctp_.snap;
    started_sctp = start_sctp(*dtls_.active(), std::move(snap), remote_max_message_size);
  }
  // Installed even when the start failed: the channels stay configured for
  // a later answer to start them.
  for (auto& channel : channels) negotiation_.channels.replace(channel.id, std::move(channel.config));
  return started_sctp;
}

}  // namespace telvo::rtc
