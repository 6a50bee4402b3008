/*
 * Translates between header-extension URIs and kinds through one table, whose order must match the
 * enum because the index is cast to the kind. A URI that is not in the table is kept as text, and
 * both writing and comparing then use that text.
 */
#include "engine/sdp/extension.h"

#include <array>

#include "engine/common/fatal.h"

namespace telvo::sdp {

namespace {
// Searched in this order; indexed by the kind's value.
constexpr std::array<std::string_view, 14> kUris{
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
    "http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time",
    "urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "urn:ietf:params:rtp-hdrext:toffset",
    "urn:3gpp:video-orientation",
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay",
    "http://www.webrtc.org/experiments/rtp-hdrext/video-content-type",
    "http://www.webrtc.org/experiments/rtp-hdrext/video-timing",
    "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id",
    "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id",
    "urn:ietf:params:rtp-hdrext:sdes:mid",
    "http://tools.ietf.org/html/draft-ietf-avtext-framemarking-07",
    "http://www.webrtc.org/experiments/rtp-hdrext/color-space",
};
}  // namespace

Extension::Extension(Kind kind) : kind_(kind) {
  // This constructor leaves the text empty, so the kind that depends on it is refused.
  fatal_unless(kind != Kind::UnknownUri, "Extension without a URI");
}

Extension Extension::from_uri(std::string_view uri) {
  for (size_t i = 0; i < kUris.size(); ++i) {
    if (kUris[i] == uri) return Extension(static_cast<Kind>(i));
  }
  // Uses the private constructor, which takes the text and skips the check above.
  return Extension(Kind::UnknownUri, std::string(uri));
}

std::string_view Extension::as_uri() const {
  if (kind_ == Kind::UnknownUri) return uri_;
  // The 14 rows cover the values 0 to 13; `UnknownUri` is 14 and has to be handled before
  // indexing.
  return kUris[static_cast<size_t>(kind_)];
}

bool Extension::operator==(const Extension& other) const {
  if (kind_ != other.kind_) return false;
  return kind_ != Kind::UnknownUri || uri_ == other.uri_;
}

}  // namespace telvo::sdp
