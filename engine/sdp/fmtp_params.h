#pragma once
// One parameter of an a=fmtp line: how a key/value pair, and a whole
// key/value list, become typed parameters, and the text each is written as.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/common/ids.h"

namespace telvo::sdp {

// Profile, tier and level of an H.265 payload (RFC 7798 section 7.1). Only
// the listed profile ids, tiers 0/1 and the 13 level ids can be held.
struct H265Ptl {
  uint8_t profile_id = 1;
  uint8_t tier = 0;
  uint8_t level_id = 30;

  // The triple when every value is one H.265 knows, else none.
  static std::optional<H265Ptl> from_values(uint8_t profile_id, uint8_t tier, uint8_t level_id);
  bool operator==(const H265Ptl&) const = default;
};

// The same triple for H.266 (RFC 9328 section 7.1); its level ids never
// overlap those of H.265, so a level id names the family by itself.
struct H266Ptl {
  uint8_t profile_id = 1;
  uint8_t tier = 0;
  uint8_t level_id = 16;

  static std::optional<H266Ptl> from_values(uint8_t profile_id, uint8_t tier, uint8_t level_id);
  bool operator==(const H266Ptl&) const = default;
};

// One typed fmtp parameter: a kind with at most one small value. A plain
// value copied freely; bad input becomes `Unknown`, never an error.
class FormatParam {
 public:
  enum class Kind : uint8_t {
    MinPtime,
    Stereo,
    SpropStereo,
    UseInbandFec,
    UseDtx,
    LevelAsymmetryAllowed,
    PacketizationMode,
    ProfileLevelId,
    ProfileId,
    Profile,
    LevelIdx,
    Tier,
    H265Ptl,
    H266Ptl,
    SpropMaxDonDiff,
    EventRange,
    RedPt,
    OctetAlign,
    ModeSet,
    AmrWbUnsupported,
    Apt,
    Unknown,
  };

  // A parameter of a numeric or flag kind (flags hold 0 or 1, `RedPt` and
  // `Apt` a payload type). The caller keeps the value within the kind's width;
  // the triples are made only through `h265` and `h266`.
  static FormatParam of(Kind kind, uint32_t value = 0);
  static FormatParam h265(H265Ptl ptl);
  static FormatParam h266(H266Ptl ptl);

  // One key/value pair of a key/value fmtp line; the key is compared after
  // ASCII lower-casing, the value never folded. Never fails.
  static FormatParam parse(std::string_view key, std::string_view value);

  // Appends the parameter's text ("minptime=10", "profile-id=1;tier-flag=0;
  // level-id=93", ...); `AmrWbUnsupported` and `Unknown` append nothing.
  void write_text(std::string& out) const;
  std::string text() const;

  Kind kind() const { return kind_; }
  // The number or flag (1/0) held; 0 for the kinds that hold none.
  uint32_t value() const { return value_; }
  std::optional<H265Ptl> h265_ptl() const;
  std::optional<H266Ptl> h266_ptl() const;

  bool operator==(const FormatParam&) const = default;

 private:
  FormatParam(Kind kind, uint32_t value) : kind_(kind), value_(value) {}
  Kind kind_;
  // The triples are packed as profile << 16 | tier << 8 | level.
  uint32_t value_;
};

// The typed parameters of one key/value fmtp line, pairs in line order. When
// "level-id" or "tier-flag" is among the keys the H.265/H.266 form applies:
// repeated keys keep their last value, the triple leads, and the other keys
// follow in ascending key order. Never fails; the result may be empty.
std::vector<FormatParam> parse_fmtp_params(std::vector<std::pair<std::string, std::string>> pairs);

// The AMR-WB mode set of a "mode-set" value (RFC 4867 section 8.1): bit n
// for mode n, modes 0 to 8; none when any comma-separated piece is bad.
std::optional<uint16_t> parse_mode_set(std::string_view value);

}  // namespace telvo::sdp
