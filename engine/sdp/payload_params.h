#pragma once
// The engine's description of one RTP payload type, as the SDP writes and
// reads it: codec, clock rate, channels, format parameters, the RTX and RED
// payload types that belong to it and the RTCP feedback it uses.
#include <cstdint>
#include <optional>

#include "engine/common/ids.h"
#include "engine/sdp/codec.h"
#include "engine/sdp/fmtp_params.h"

namespace telvo::sdp {

// The format parameters of one payload type: one optional field per
// parameter kind, absent unless a parameter set it.
struct FormatParams {
  std::optional<uint8_t> minptime;
  std::optional<bool> stereo;
  std::optional<bool> sprop_stereo;
  std::optional<bool> useinbandfec;
  std::optional<bool> usedtx;
  std::optional<bool> level_asymmetry_allowed;
  std::optional<uint8_t> packetization_mode;
  std::optional<uint32_t> profile_level_id;
  std::optional<uint32_t> profile_id;
  std::optional<uint8_t> profile;
  std::optional<uint8_t> level_idx;
  std::optional<uint8_t> tier;
  std::optional<H265Ptl> h265;
  std::optional<H266Ptl> h266;
  std::optional<uint16_t> sprop_max_don_diff;
  std::optional<uint8_t> event_range;
  std::optional<bool> octet_align;
  std::optional<uint16_t> mode_set;
  bool operator==(const FormatParams&) const = default;
};

// One payload type of the codec configuration or of a remote m-line.
struct PayloadParams {
  Pt pt;
  std::optional<Pt> rtx_pt;
  std::optional<Pt> red_pt;
  Codec codec = Codec::Unknown;
  uint32_t clock_rate = 0;
  std::optional<uint8_t> channels;
  FormatParams format;
  bool fb_transport_cc = false;
  bool fb_nack = false;
  bool fb_pli = false;
  bool fb_fir = false;
  bool fb_remb = false;
  bool locked = false;  // set once answer processing settles the payload type
  bool operator==(const PayloadParams&) const = default;
};

}  // namespace telvo::sdp
