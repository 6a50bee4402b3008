/*
 * Holds the default codec list and header-extension map, and the lookups over the codec list. The
 * defaults are appended one by one in order of preference, each getting its feedback types from
 * its codec. The filter copies out the entries for a line of one kind, and the lookup finds an
 * entry by payload type. Both walk the list from the front, so its order carries through to their
 * results.
 */
#include "engine/media/session/media_config.h"

#include <algorithm>

namespace telvo::media {

namespace {

using sdp::Codec;

sdp::FormatParams h264_format(uint32_t profile_level_id, uint8_t mode) {
  sdp::FormatParams f;
  f.profile_level_id = profile_level_id;
  f.packetization_mode = mode;
  f.level_asymmetry_allowed = true;
  return f;
}

// The clock rate telephone-event pairs with.
uint32_t pairing_clock(const sdp::PayloadParams& p) { return p.codec == Codec::G722 ? 8000 : p.clock_rate; }

}  // namespace

// Each H.264 profile and packetization mode pair has its own payload type and rtx type. No
// telephone-event entry is included; one has to be added to the list to be offered.
CodecConfig CodecConfig::defaults() {
  CodecConfig c;
  sdp::FormatParams opus;
  opus.minptime = 10;
  opus.useinbandfec = true;
  c.add_config(Pt{111}, std::nullopt, Codec::Opus, 48000, 2, opus);
  c.add_config(Pt{96}, Pt{97}, Codec::Vp8, 90000, std::nullopt, {});
  c.add_config(Pt{127}, Pt{121}, Codec::H264, 90000, std::nullopt, h264_format(0x42001f, 1));
  c.add_config(Pt{125}, Pt{107}, Codec::H264, 90000, std::nullopt, h264_format(0x42001f, 0));
  c.add_config(Pt{108}, Pt{109}, Codec::H264, 90000, std::nullopt, h264_format(0x42e01f, 1));
  c.add_config(Pt{124}, Pt{120}, Codec::H264, 90000, std::nullopt, h264_format(0x42e01f, 0));
  c.add_config(Pt{123}, Pt{119}, Codec::H264, 90000, std::nullopt, h264_format(0x4d001f, 1));
  c.add_config(Pt{35}, Pt{36}, Codec::H264, 90000, std::nullopt, h264_format(0x4d001f, 0));
  c.add_config(Pt{114}, Pt{115}, Codec::H264, 90000, std::nullopt, h264_format(0x64001f, 1));
  sdp::FormatParams h265;
  h265.h265 = sdp::H265Ptl{1, 0, 180};
  c.add_config(Pt{102}, Pt{103}, Codec::H265, 90000, std::nullopt, h265);
  sdp::FormatParams vp9;
  vp9.profile_id = 0;
  c.add_config(Pt{98}, Pt{99}, Codec::Vp9, 90000, std::nullopt, vp9);
  // add_config takes the format by value, so reusing the variable does not alter the entry added
  // before.
  vp9.profile_id = 2;
  c.add_config(Pt{100}, Pt{101}, Codec::Vp9, 90000, std::nullopt, vp9);
  c.add_config(Pt{45}, Pt{46}, Codec::Av1, 90000, std::nullopt, {});
  return c;
}

void CodecConfig::add_config(Pt pt, std::optional<Pt> rtx, Codec codec, uint32_t clock_rate,
                             std::optional<uint8_t> channels, sdp::FormatParams format) {
  sdp::PayloadParams p;
  p.pt = pt;
  p.rtx_pt = rtx;
  p.codec = codec;
  p.clock_rate = clock_rate;
  p.channels = channels;
  p.format = format;
  p.fb_transport_cc = true;
  // This relies on the declaration order of the enum: a codec at or after H264 gets the video
  // feedback types, so a new audio codec has to be declared before it.
  const bool video = codec >= Codec::H264;
  p.fb_nack = p.fb_pli = p.fb_fir = p.fb_remb = video;
  params_.push_back(p);
}

bool CodecConfig::fits_kind(Codec codec, sdp::MediaKind kind) {
  return kind == sdp::MediaKind::Video ? sdp::is_video(codec) : sdp::is_audio(codec);
}

// With Opus at 48000 and events at 48000 and 8000, an audio line keeps only the 48000 event.
// Adding G.722 keeps the 8000 one too.
std::vector<sdp::PayloadParams> CodecConfig::telephone_event_filter(sdp::MediaKind kind) const {
  auto partnered = [&](const sdp::PayloadParams& event) {
    return std::ranges::any_of(params_, [&](const sdp::PayloadParams& p) {
      return sdp::is_audio(p.codec) && pairing_clock(p) == event.clock_rate;
    });
  };
  // Settled over the whole list before copying: if no event type has a partner, the filter keeps
  // them all instead of dropping them all.
  const bool any_partnered = std::ranges::any_of(params_, [&](const sdp::PayloadParams& p) {
    return p.codec == Codec::TelephoneEvent && partnered(p);
  });
  std::vector<sdp::PayloadParams> out;
  for (const auto& p : params_) {
    if (fits_kind(p.codec, kind)) {
      out.push_back(p);
    } else if (kind == sdp::MediaKind::Audio && p.codec == Codec::TelephoneEvent && (!any_partnered || partnered(p))) {
      out.push_back(p);
    }
  }
  return out;
}

// Rtx types are not matched, so looking one up gives null. A RED type gives its primary's entry,
// and a caller that needs the primary must compare `pt` itself. The pointer is into `params_` and
// goes stale when entries are added.
const sdp::PayloadParams* CodecConfig::find(Pt pt) const {
  for (const auto& p : params_) {
    if (p.pt == pt || p.red_pt == pt) return &p;
  }
  return nullptr;
}

ExtensionMap default_extension_map() {
  using Kind = sdp::Extension::Kind;
  // The ids stay within 1 to 14, the range that the one-byte extension form can carry.
  ExtensionMap map;
  map.set(1, sdp::Extension(Kind::SsrcAudioLevel));
  map.set(2, sdp::Extension(Kind::AbsSendTime));
  map.set(3, sdp::Extension(Kind::TransportWideCc));
  map.set(4, sdp::Extension(Kind::Mid));
  map.set(10, sdp::Extension(Kind::RtpStreamId));
  map.set(11, sdp::Extension(Kind::RepairedRtpStreamId));
  map.set(13, sdp::Extension(Kind::VideoOrientation));
  return map;
}

}  // namespace telvo::media
