#pragma once
// A media line as the session tests set one up (random ids, the session's
// extension map, the given kind and payload types), and the configuration
// entries they give it.
#include <vector>

#include "engine/media/session/session.h"

namespace telvo::media {

// One configuration entry: payload type, codec, clock rate and channels.
inline sdp::PayloadParams test_params(uint8_t pt, sdp::Codec codec, uint32_t clock_rate,
                                      std::optional<uint8_t> channels = {}) {
  sdp::PayloadParams p;
  p.pt = Pt{pt};
  p.codec = codec;
  p.clock_rate = clock_rate;
  p.channels = channels;
  return p;
}

inline Media& add_test_line(Session& session, const Mid& mid, sdp::MediaKind kind, std::vector<Pt> pts) {
  Media m = Media::new_with_random_ids(session.random());
  m.set_mid(mid);
  m.set_kind(kind);
  m.set_pts(std::move(pts));
  m.set_extensions(session.extensions());
  session.media().push_back(std::move(m));
  return session.media().back();
}

}  // namespace telvo::media
