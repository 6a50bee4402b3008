// Which payload type a media line's padding goes out with.
#include <algorithm>

#include "engine/media/session/media.h"

namespace telvo::media {

namespace {
// Audio lines take the codecs before H.264 in the codec list.
bool audio_codec(sdp::Codec codec) { return static_cast<uint8_t>(codec) < static_cast<uint8_t>(sdp::Codec::H264); }
}  // namespace

std::optional<Pt> Media::find_padding_pt(std::span<const sdp::PayloadParams> params, std::optional<Pt> only) const {
  if (disabled_ || !sends()) return std::nullopt;
  if (!extensions_.contains(sdp::Extension(sdp::Extension::Kind::TransportWideCc))) return std::nullopt;
  for (const auto& p : params) {
    if (only && p.pt != *only) continue;
    if (!p.fb_transport_cc) continue;
    if (audio_codec(p.codec) != is_audio()) continue;
    if (!pts_.empty() && std::ranges::find(pts_, p.pt) == pts_.end()) continue;
    return p.pt;
  }
  return std::nullopt;
}

}  // namespace telvo::media
