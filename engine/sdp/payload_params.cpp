/*
 * Builds payload type descriptions from the attributes of an m-line, scores them against
 * configured ones and picks payload type numbers. Parsing gathers the rtpmap, fmtp and feedback
 * lines first, since an entry may depend on lines found anywhere in the m-line, and only then
 * creates entries and links RTX and RED to them. Matching compares two such entries through a
 * score per codec, where none means incompatible and a higher number means closer. The matching
 * loop keeps the best configured entry for each remote one and resumes from a cursor owned by the
 * caller. Number allocation is separate and keeps its own table of used values.
 */
#include "engine/sdp/payload_params.h"

#include <algorithm>
#include <tuple>

namespace telvo::sdp {

namespace {

using Kind = FormatParam::Kind;
using Fmtps = std::vector<std::pair<Pt, std::vector<FormatParam>>>;

// Stores one parsed parameter in its field. A later parameter of the same kind overwrites an
// earlier one, and a flag given as 0 becomes a present false, which is not the same as an absent
// field when formats are compared.
void set_format_field(FormatParams& f, const FormatParam& p) {
  const uint32_t v = p.value();
  switch (p.kind()) {
    case Kind::MinPtime: f.minptime = static_cast<uint8_t>(v); break;
    case Kind::Stereo: f.stereo = v != 0; break;
    case Kind::SpropStereo: f.sprop_stereo = v != 0; break;
    case Kind::UseInbandFec: f.useinbandfec = v != 0; break;
    case Kind::UseDtx: f.usedtx = v != 0; break;
    case Kind::LevelAsymmetryAllowed: f.level_asymmetry_allowed = v != 0; break;
    case Kind::PacketizationMode: f.packetization_mode = static_cast<uint8_t>(v); break;
    case Kind::ProfileLevelId: f.profile_level_id = v; break;
    case Kind::ProfileId: f.profile_id = v; break;
    case Kind::Profile: f.profile = static_cast<uint8_t>(v); break;
    case Kind::LevelIdx: f.level_idx = static_cast<uint8_t>(v); break;
    case Kind::Tier: f.tier = static_cast<uint8_t>(v); break;
    case Kind::H265Ptl: f.h265 = p.h265_ptl(); break;
    case Kind::H266Ptl: f.h266 = p.h266_ptl(); break;
    case Kind::SpropMaxDonDiff: f.sprop_max_don_diff = static_cast<uint16_t>(v); break;
    case Kind::OctetAlign: f.octet_align = v != 0; break;
    case Kind::ModeSet: f.mode_set = static_cast<uint16_t>(v); break;
    // These kinds have no effect here. The event range is set by `from_sdp`, while `from_mline`
    // reads the RTX and RED references from the fmtp entries itself.
    case Kind::EventRange:
    case Kind::RedPt:
    case Kind::Apt:
    case Kind::Unknown:
    case Kind::AmrWbUnsupported: break;
  }
}

// One payload type mapping, from an a=rtpmap line or implied by a static number. RTX and RED
// mappings are kept here too, although they give no entry of their own, because linking needs to
// know which codec owns an fmtp line.
struct RtpMapEntry {
  Pt pt;
  Codec codec;
  uint32_t clock_rate;
  std::optional<uint8_t> channels;
};

// The first mapping wins when a payload type is mapped twice. The pointer leads into `entries`, so
// it must not be kept across a push_back to that vector.
const RtpMapEntry* rtpmap_of(const std::vector<RtpMapEntry>& entries, Pt pt) {
  auto it = std::ranges::find(entries, pt, &RtpMapEntry::pt);
  return it == entries.end() ? nullptr : &*it;
}

// The codec a static payload type (RFC 3551) stands for without a=rtpmap.
std::optional<RtpMapEntry> static_entry(Pt pt) {
  switch (pt.value) {
    case 0: return RtpMapEntry{pt, Codec::Pcmu, 8000, std::nullopt};
    case 8: return RtpMapEntry{pt, Codec::Pcma, 8000, std::nullopt};
    case 9: return RtpMapEntry{pt, Codec::G722, 8000, std::nullopt};
    case 13: return RtpMapEntry{pt, Codec::Cn, 8000, std::nullopt};
    default: return std::nullopt;
  }
}

// The first direction line of an m-line, if any.
const MediaAttribute* first_direction(const MediaLine& line) {
  auto it = std::ranges::find_if(line.attrs, [](const MediaAttribute& a) { return a.is_direction(); });
  return it == line.attrs.end() ? nullptr : &*it;
}

// A row matches when the profile_idc is equal and the constraint bits selected by `mask` equal
// `value`; bits outside the mask are ignored.
struct H264Pattern {
  H264Profile profile;
  uint8_t profile_idc;
  uint8_t mask;
  uint8_t value;
};

// RFC 6184 table 5 and its successors: the constraint flags that name each
// class, searched in order.
constexpr std::array<H264Pattern, 16> kH264Patterns{{
    {H264Profile::ConstrainedBaseline, 66, 0x4F, 0x40},
    {H264Profile::ConstrainedBaseline, 77, 0x8F, 0x80},
    {H264Profile::ConstrainedBaseline, 88, 0xCF, 0xC0},
    {H264Profile::Baseline, 66, 0x4F, 0x00},
    {H264Profile::Baseline, 88, 0xCF, 0x80},
    {H264Profile::Main, 77, 0xAF, 0x00},
    {H264Profile::Extended, 88, 0xCF, 0x00},
    {H264Profile::High, 100, 0xFF, 0x00},
    {H264Profile::ConstrainedHigh, 100, 0xFF, 0x0C},
    {H264Profile::High10, 110, 0xFF, 0x00},
    {H264Profile::High422, 122, 0xFF, 0x00},
    {H264Profile::High444, 244, 0xFF, 0x00},
    {H264Profile::High10Intra, 110, 0xFF, 0x10},
    {H264Profile::High422Intra, 122, 0xFF, 0x10},
    {H264Profile::High444Intra, 244, 0xFF, 0x10},
    {H264Profile::Cavlc444Intra, 44, 0xFF, 0x10},
}};

// Level 1b sorts between 1 (10) and 1.1 (11); 0 stands for it.
constexpr std::array<uint8_t, 17> kH264Levels{10, 0, 11, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51, 52};
// The level ids are thirty times the level number, so 93 is level 3.1. Scores count steps along
// this list, so its order matters and not just its contents.
constexpr std::array<uint8_t, 13> kH265Levels{30, 60, 63, 90, 93, 120, 123, 150, 153, 156, 180, 183, 186};
// Here an id is sixteen times the major number plus three times the minor, so 51 is level 3.1.
constexpr std::array<uint8_t, 15> kH266Levels{16, 32, 35, 48, 51, 64, 67, 80, 83, 86, 96, 99, 102, 105, 255};

// The index of a level in its order. Distances use it instead of the raw ids, whose gaps are
// uneven: H.264 levels 13 and 20 are neighbours, one step apart.
template <size_t N>
std::optional<uint32_t> position(const std::array<uint8_t, N>& order, uint8_t level) {
  auto it = std::ranges::find(order, level);
  if (it == order.end()) return std::nullopt;
  return static_cast<uint32_t>(it - order.begin());
}

// The larger operand comes first because an unsigned subtraction would wrap below zero.
uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// A profile-level-id's class and level, Baseline 3.1 when absent.
std::optional<std::pair<H264Profile, uint8_t>> h264_class_or_default(const std::optional<uint32_t>& id) {
  // Only an absent id gets the default; an id that is present but not recognised gives none and so
  // prevents a match.
  if (!id) return std::pair{H264Profile::Baseline, uint8_t{31}};
  return h264_profile_from_level_id(*id);
}

// Shared scoring for H.265 and H.266, which differ only in the parameter type and the level order.
// With full parameters on both sides, profile and tier must be equal and each level step costs one
// point. H.265 levels 93 and 120 are at indexes 4 and 5, so they score 99.
template <class Ptl, class LevelIndex>
std::optional<uint32_t> ptl_match_score(const std::optional<Ptl>& local_ptl, const std::optional<uint32_t>& local_id,
                                        const std::optional<Ptl>& remote_ptl, const std::optional<uint32_t>& remote_id,
                                        LevelIndex level_index) {
  // If either side lacks the full parameters, only profile ids can be compared. The id comes from
  // the full parameters, else from the low byte of the plain profile id, else it is 1. Tier and
  // level are ignored, and a match scores a flat 90.
  if (!local_ptl || !remote_ptl) {
    auto effective = [](const std::optional<Ptl>& ptl, const std::optional<uint32_t>& id) -> uint32_t {
      if (ptl) return ptl->profile_id;
      if (id) return *id & 0xFF;
      return 1;
    };
    if (effective(local_ptl, local_id) == effective(remote_ptl, remote_id)) return 90;
    return std::nullopt;
  }
  if (local_ptl->profile_id != remote_ptl->profile_id || local_ptl->tier != remote_ptl->tier) return std::nullopt;
  const auto a = level_index(local_ptl->level_id);
  const auto b = level_index(remote_ptl->level_id);
  if (!a || !b) return std::nullopt;
  // This cannot go below zero: the level orders are far shorter than 100 entries.
  return 100 - distance(*a, *b);
}

}  // namespace

// The reverse of `set_format_field`, plus the event range. The test is for presence, not truth, so
// a field holding false is still written, with value 0.
std::vector<FormatParam> format_param_list(const FormatParams& f) {
  std::vector<FormatParam> out;
  auto add = [&](Kind kind, const auto& field) {
    if (field) out.push_back(FormatParam::of(kind, static_cast<uint32_t>(*field)));
  };
  add(Kind::MinPtime, f.minptime);
  add(Kind::Stereo, f.stereo);
  add(Kind::SpropStereo, f.sprop_stereo);
  add(Kind::UseInbandFec, f.useinbandfec);
  add(Kind::UseDtx, f.usedtx);
  add(Kind::LevelAsymmetryAllowed, f.level_asymmetry_allowed);
  add(Kind::PacketizationMode, f.packetization_mode);
  add(Kind::ProfileLevelId, f.profile_level_id);
  add(Kind::ProfileId, f.profile_id);
  add(Kind::Profile, f.profile);
  add(Kind::LevelIdx, f.level_idx);
  add(Kind::Tier, f.tier);
  if (f.h265) out.push_back(FormatParam::h265(*f.h265));
  if (f.h266) out.push_back(FormatParam::h266(*f.h266));
  add(Kind::SpropMaxDonDiff, f.sprop_max_don_diff);
  add(Kind::EventRange, f.event_range);
  add(Kind::OctetAlign, f.octet_align);
  add(Kind::ModeSet, f.mode_set);
  return out;
}

std::optional<PayloadParams> PayloadParams::from_sdp(Pt pt, Codec codec, uint32_t clock_rate,
                                                     std::optional<uint8_t> channels,
                                                     std::span<const std::pair<Pt, std::vector<FormatParam>>> fmtps) {
  PayloadParams p;
  p.pt = pt;
  p.codec = codec;
  // Telephone events accept either no fmtp line or exactly one that holds a single event range. An
  // fmtp line with an empty parameter list or an extra parameter refuses the payload type.
  if (codec == Codec::TelephoneEvent) {
    const std::vector<FormatParam>* found = nullptr;
    for (const auto& [fmtp_pt, params] : fmtps) {
      if (fmtp_pt != pt) continue;
      if (found) return std::nullopt;  // two fmtp lines for one event payload type
      found = &params;
    }
    if (!found) {
      // No fmtp line at all means the range value defaults to 16.
      p.format.event_range = 16;
    } else if (found->size() == 1 && found->front().kind() == Kind::EventRange) {
      p.format.event_range = static_cast<uint8_t>(found->front().value());
    } else {
      return std::nullopt;
    }
  } else {
    // Several fmtp lines for one payload type are merged in order, the later values winning.
    for (const auto& [fmtp_pt, params] : fmtps) {
      if (fmtp_pt != pt) continue;
      for (const auto& param : params) {
        if (param.kind() == Kind::AmrWbUnsupported && codec == Codec::AmrWb) return std::nullopt;
        set_format_field(p.format, param);
      }
    }
  }
  // SDP gives G.722 an RTP clock of 8000 although the codec samples at 16000, so the entry holds
  // the real rate. Configured entries must use 16000 as well, or `codec_match_score` finds the
  // rates unequal.
  p.clock_rate = codec == Codec::G722 ? 16000 : clock_rate;
  // For G.722 an explicit single channel is stored as absent, so "G722/8000/1" and "G722/8000"
  // give equal entries.
  p.channels = codec == Codec::G722 && channels == uint8_t{1} ? std::nullopt : channels;
  const bool video = is_video(codec);
  // Video starts with these four kinds of feedback on, whatever the a=rtcp-fb lines say;
  // transport-wide feedback needs its own line. For other codecs all five start off.
  p.fb_nack = p.fb_pli = p.fb_fir = p.fb_remb = video;
  return p;
}

std::vector<PayloadParams> PayloadParams::from_mline(const MediaLine& line) {
  std::vector<RtpMapEntry> rtpmaps;
  Fmtps fmtps;
  // The texts are pointed to, not copied; they belong to `line`, which outlives this call's use of
  // them.
  std::vector<std::pair<Pt, const std::string*>> feedback;
  for (const auto& attr : line.attrs) {
    if (const auto* m = std::get_if<MediaAttribute::RtpMap>(&attr.value)) {
      rtpmaps.push_back({m->pt, m->codec, m->clock_rate, m->channels});
    } else if (const auto* f = std::get_if<MediaAttribute::Fmtp>(&attr.value)) {
      fmtps.emplace_back(f->pt, f->params);
    } else if (const auto* fb = std::get_if<MediaAttribute::RtcpFb>(&attr.value)) {
      feedback.emplace_back(fb->pt, &fb->value);
    }
  }
  for (Pt pt : line.pts) {
    // An explicit a=rtpmap takes precedence over the static meaning of a number. Implied mappings
    // follow the explicit ones, and a number listed twice is added once because the second lookup
    // finds the first.
    if (rtpmap_of(rtpmaps, pt)) continue;
    if (auto implied = static_entry(pt)) rtpmaps.push_back(*implied);
  }

  std::vector<PayloadParams> out;
  for (const auto& entry : rtpmaps) {
    switch (entry.codec) {
      case Codec::Rtx:
      case Codec::Red:
      case Codec::Null:
      case Codec::Unknown: continue;
      case Codec::TelephoneEvent:
        // An event mapping counts only if the format list names its number. Other codecs are not
        // checked against that list.
        if (std::ranges::find(line.pts, entry.pt) == line.pts.end()) continue;
        break;
      default: break;
    }
    if (auto p = from_sdp(entry.pt, entry.codec, entry.clock_rate, entry.channels, fmtps)) out.push_back(*p);
  }

  // Linking runs after all entries exist, since an RTX or RED line may come before or after the
  // codec it refers to. With 97 mapped to RTX and an fmtp line "97 apt=96", the entry for 96 gets
  // `rtx_pt` 97. If several lines refer to one entry, the last wins.
  for (auto& r : out) {
    for (const auto& [fmtp_pt, params] : fmtps) {
      // The mapping is looked up in `rtpmaps` because `out` has no RTX or RED entries. A reference
      // from a number not mapped to the right codec is ignored.
      const RtpMapEntry* owner = rtpmap_of(rtpmaps, fmtp_pt);
      for (const auto& param : params) {
        if (param.kind() == Kind::Apt && param.value() == r.pt.value && owner && owner->codec == Codec::Rtx) {
          r.rtx_pt = fmtp_pt;
        }
        if (param.kind() == Kind::RedPt && param.value() == r.pt.value && is_audio(r.codec) && owner &&
            owner->codec == Codec::Red) {
          r.red_pt = fmtp_pt;
        }
      }
    }
    for (const auto& [fb_pt, text] : feedback) {
      if (fb_pt != r.pt) continue;
      if (*text == "nack") r.fb_nack = true;
      else if (*text == "nack pli") r.fb_pli = true;
      else if (*text == "ccm fir") r.fb_fir = true;
      else if (*text == "goog-remb") r.fb_remb = true;
      else if (*text == "transport-cc") r.fb_transport_cc = true;
    }
  }
  return out;
}

// Payload type numbers, RTX and RED links, feedback and the locked flag are left out, so entries
// numbered differently by the two sides can still be equal.
bool PayloadParams::same_codec(const PayloadParams& other) const {
  return codec == other.codec && clock_rate == other.clock_rate && channels == other.channels &&
         format == other.format;
}

// Splits the 24-bit value into profile, constraint flags and level. For 0x42E01F these are 66,
// 0xE0 and 31; 0xE0 differs from 0x40 only outside mask 0x4F, so the first row gives
// ConstrainedBaseline with level 31. An unlisted profile or level, or flags that fit no row, give
// none.
std::optional<std::pair<H264Profile, uint8_t>> h264_profile_from_level_id(uint32_t v) {
  const auto profile_idc = static_cast<uint8_t>(v >> 16);
  const auto profile_iop = static_cast<uint8_t>(v >> 8);
  auto level_idc = static_cast<uint8_t>(v);
  constexpr std::array<uint8_t, 8> kProfiles{66, 77, 88, 100, 110, 122, 244, 44};
  if (std::ranges::find(kProfiles, profile_idc) == kProfiles.end()) return std::nullopt;
  if (!position(kH264Levels, level_idc)) return std::nullopt;
  if ((profile_idc == 66 || profile_idc == 77 || profile_idc == 88) && level_idc == 10 && (profile_iop & 0x10)) {
    level_idc = 0;
  }
  for (const auto& row : kH264Patterns) {
    if (row.profile_idc == profile_idc && ((profile_iop ^ row.value) & row.mask) == 0) {
      return std::pair{row.profile, level_idc};
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> h264_level_index(uint8_t level_idc) { return position(kH264Levels, level_idc); }
std::optional<uint32_t> h265_level_index(uint8_t level_id) { return position(kH265Levels, level_id); }
std::optional<uint32_t> h266_level_index(uint8_t level_id) { return position(kH266Levels, level_id); }

// Opus never refuses a match; each difference lowers the score. The penalties are 1 for minptime,
// 2 for FEC, 4 for DTX and 8 for each stereo flag, so the lowest result is 77. Differing only in
// minptime and DTX gives 99 - 4 = 95.
uint32_t opus_match_score(const PayloadParams& c, const PayloadParams& r) {
  const auto& a = c.format;
  const auto& b = r.format;
  uint32_t score = a.minptime == b.minptime ? 100 : 99;
  // FEC and DTX are compared as optionals, so absent and false count as different; the stereo
  // flags below treat absent as false.
  if (a.useinbandfec != b.useinbandfec) score -= 2;
  if (a.usedtx != b.usedtx) score -= 4;
  if (a.stereo.value_or(false) != b.stereo.value_or(false)) score -= 8;
  if (a.sprop_stereo.value_or(false) != b.sprop_stereo.value_or(false)) score -= 8;
  return score;
}

std::optional<uint32_t> h264_match_score(const PayloadParams& c, const PayloadParams& r) {
  // An absent packetization mode counts as 0, and differing modes are incompatible whatever the
  // profile.
  if (c.format.packetization_mode.value_or(0) != r.format.packetization_mode.value_or(0)) return std::nullopt;
  const auto local = h264_class_or_default(c.format.profile_level_id);
  const auto remote = h264_class_or_default(r.format.profile_level_id);
  if (!local || !remote || local->first != remote->first) return std::nullopt;
  // Both lookups can be dereferenced: the classes come with a level that was found in the order,
  // with 0 or with the default 31, and the order contains all of these.
  return 100 - distance(*h264_level_index(local->second), *h264_level_index(remote->second));
}

std::optional<uint32_t> h265_match_score(const PayloadParams& c, const PayloadParams& r) {
  return ptl_match_score(c.format.h265, c.format.profile_id, r.format.h265, r.format.profile_id, h265_level_index);
}

std::optional<uint32_t> h266_match_score(const PayloadParams& c, const PayloadParams& r) {
  return ptl_match_score(c.format.h266, c.format.profile_id, r.format.h266, r.format.profile_id, h266_level_index);
}

std::optional<uint32_t> codec_match_score(const PayloadParams& c, const PayloadParams& r) {
  // Identical descriptions need no codec rule. AMR-WB is held back because its own rule below
  // scores equal mode sets 99, not 100.
  if (c.same_codec(r) && c.codec != Codec::AmrWb) return 100;
  // Channels are not compared yet, because AMR-WB treats absent and 1 as the same and telephone
  // events ignore them.
  if (c.codec != r.codec || c.codec == Codec::Unknown || c.clock_rate != r.clock_rate) return std::nullopt;
  if (c.codec == Codec::AmrWb) {
    auto mono = [](const PayloadParams& p) { return !p.channels || *p.channels == 1; };
    if (!mono(c) || !mono(r)) return std::nullopt;
    if (c.format.octet_align.value_or(false) != r.format.octet_align.value_or(false)) return std::nullopt;
    // Without a local mode set any remote one is accepted, at 99 instead of 100. With a local one,
    // the remote must have none or the same set.
    if (!c.format.mode_set) return r.format.mode_set ? 99 : 100;
    if (!r.format.mode_set || *r.format.mode_set == *c.format.mode_set) return 99;
    return std::nullopt;
  }
  // The same clock rate is enough; the event ranges may differ.
  if (c.codec == Codec::TelephoneEvent) return 100;
  if (c.channels != r.channels) return std::nullopt;
  switch (c.codec) {
    case Codec::Opus: return opus_match_score(c, r);
    case Codec::H264: return h264_match_score(c, r);
    case Codec::H265: return h265_match_score(c, r);
    case Codec::H266: return h266_match_score(c, r);
    case Codec::Vp9:
      if (c.format.profile_id.value_or(0) == r.format.profile_id.value_or(0)) return 100;
      return std::nullopt;
    case Codec::Av1:
      // Absent fields take their defaults first, so a side that writes level_idx 5 matches one
      // that leaves it out. There is no partial score: all three values must agree.
      if (std::tuple(c.format.profile.value_or(0), c.format.level_idx.value_or(5), c.format.tier.value_or(0)) ==
          std::tuple(r.format.profile.value_or(0), r.format.level_idx.value_or(5), r.format.tier.value_or(0))) {
        return 100;
      }
      return std::nullopt;
    // Codecs without a rule of their own match only through the equality test at the top.
    default: return std::nullopt;
  }
}

// The cursor must belong to `remote` and keeps its place between calls, so repeated calls give the
// matches one by one in remote order.
std::optional<Pt> match_next_pt(std::span<const PayloadParams>::iterator& cursor,
                                std::span<const PayloadParams> remote, std::span<const PayloadParams> local,
                                const MediaLine& line) {
  const MediaAttribute* direction = first_direction(line);
  const bool sendonly = direction && std::holds_alternative<MediaAttribute::SendOnly>(direction->value);
  while (cursor != remote.end()) {
    // The cursor moves on before the entry is judged, so an entry is never offered twice, whether
    // it matched or not.
    const PayloadParams& r = *cursor++;
    if (local.empty()) continue;
    std::optional<uint32_t> kept;
    const PayloadParams* kept_entry = nullptr;
    for (size_t i = 0; i < local.size(); ++i) {
      const auto score = codec_match_score(local[i], r);
      // Any result replaces a missing one, and an equal score replaces the earlier one, so the
      // last of the best configured entries wins. With scores 99, 100 and 100 the third is kept. A
      // failed comparison never displaces a score.
      if (i == 0 || !kept || (score && *score >= *kept)) {
        kept = score;
        kept_entry = &local[i];
      }
    }
    if (!kept) continue;
    return sendonly ? kept_entry->pt : r.pt;
  }
  return std::nullopt;
}

// Numbers from 128 up are refused without touching the table. A false result therefore means
// either out of range or already taken.
bool PtSet::claim(Pt pt) {
  if (pt.value >= used_.size()) return false;
  return !std::exchange(used_[pt.value], true);
}

// Ranges are tried in the order listed, each from its low end. With 96 used and 97 in `avoid`, the
// result is 98. The set is not changed, so the caller has to claim the number or the next call can
// return it again. None means every number in the four ranges is used or avoided.
std::optional<Pt> PtSet::allocate(std::span<const Pt> avoid) const {
  constexpr std::array<std::pair<uint8_t, uint8_t>, 4> kRanges{{{96, 127}, {80, 95}, {77, 78}, {35, 71}}};
  for (const auto& [first, last] : kRanges) {
    for (unsigned v = first; v <= last; ++v) {
      const Pt pt{static_cast<uint8_t>(v)};
      if (!used_[v] && std::ranges::find(avoid, pt) == avoid.end()) return pt;
    }
  }
  return std::nullopt;
}

}  // namespace telvo::sdp
