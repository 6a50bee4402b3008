#pragma once
// The engine's description of one RTP payload type, as the SDP writes and
// reads it: codec, clock rate, channels, format parameters, the RTX and RED
// payload types that belong to it and the RTCP feedback it uses.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/common/ids.h"
#include "engine/sdp/codec.h"
#include "engine/sdp/fmtp_params.h"
#include "engine/sdp/model.h"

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

// The set fields as fmtp parameters, in the field order above.
std::vector<FormatParam> format_param_list(const FormatParams& format);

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

  // The payload types of an m-line (its a=rtpmap, a=fmtp and a=rtcp-fb
  // lines, and the static types its format list names), in rtpmap order.
  // RTX, RED, null and unknown codecs never give an entry of their own.
  static std::vector<PayloadParams> from_mline(const MediaLine& line);
  // One payload type from its rtpmap values and the m-line's fmtp entries;
  // none when the parameters do not suit the codec.
  static std::optional<PayloadParams> from_sdp(Pt pt, Codec codec, uint32_t clock_rate,
                                               std::optional<uint8_t> channels,
                                               std::span<const std::pair<Pt, std::vector<FormatParam>>> fmtps);

  // Codec, clock rate, channels and every format field equal.
  bool same_codec(const PayloadParams& other) const;
};

// How well a remote payload type matches a configured one: none, or a
// score up to 100 (the best).
std::optional<uint32_t> codec_match_score(const PayloadParams& local, const PayloadParams& remote);
uint32_t opus_match_score(const PayloadParams& local, const PayloadParams& remote);
std::optional<uint32_t> h264_match_score(const PayloadParams& local, const PayloadParams& remote);
std::optional<uint32_t> h265_match_score(const PayloadParams& local, const PayloadParams& remote);
std::optional<uint32_t> h266_match_score(const PayloadParams& local, const PayloadParams& remote);

// The H.264 profile class a profile-level-id names (RFC 6184 section 8.1).
enum class H264Profile : uint8_t {
  Baseline = 0,
  ConstrainedBaseline,
  Main,
  Extended,
  High,
  ConstrainedHigh,
  High10,
  High422,
  High444,
  High10Intra,
  High422Intra,
  High444Intra,
  Cavlc444Intra,
};

// The class and level_idc (0 for level 1b) of a profile-level-id, or none.
std::optional<std::pair<H264Profile, uint8_t>> h264_profile_from_level_id(uint32_t profile_level_id);

// Positions in the level orders, for level distances; none for a level
// outside the order.
std::optional<uint32_t> h264_level_index(uint8_t level_idc);
std::optional<uint32_t> h265_level_index(uint8_t level_id);
std::optional<uint32_t> h266_level_index(uint8_t level_id);

// Advances `cursor` over `remote` (from `from_mline` of `line`) to the next
// entry that matches a configured one and returns its payload type (the
// configured entry's when the line is a=sendonly); none once exhausted.
std::optional<Pt> match_next_pt(std::span<const PayloadParams>::iterator& cursor,
                                std::span<const PayloadParams> remote, std::span<const PayloadParams> local,
                                const MediaLine& line);

// The payload types in use while an answer assigns them, and the order new
// ones are handed out in.
class PtSet {
 public:
  // Marks `pt` (0 to 127) used; true when it was free.
  bool claim(Pt pt);
  bool is_claimed(Pt pt) const { return pt.value < 128 && used_[pt.value]; }
  // The first free dynamic payload type (96-127, 80-95, 77-78, 35-71) not
  // in `avoid`; not marked used.
  std::optional<Pt> allocate(std::span<const Pt> avoid) const;

 private:
  std::array<bool, 128> used_{};
};

}  // namespace telvo::sdp
