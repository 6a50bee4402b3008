#pragma once
// Finding the payload parameters a received payload type belongs to.
#include <span>

#include "engine/common/ids.h"
#include "engine/sdp/payload_params.h"

namespace telvo::media {

// The first entry whose payload type, RTX payload type or RED payload type
// is `pt`, or null.
inline const sdp::PayloadParams* find_payload_params(std::span<const sdp::PayloadParams> params, Pt pt) {
  for (const auto& p : params) {
    if (p.pt == pt || p.rtx_pt == pt || p.red_pt == pt) return &p;
  }
  return nullptr;
}

}  // namespace telvo::media
