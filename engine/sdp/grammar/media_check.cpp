// The m-section consistency rules: one mid, at most one setup, one
// direction for RTP sections, payload types with their rtpmap lines, and
// apt values that agree.
#include <map>
#include <string>

#include "engine/common/text.h"
#include "engine/sdp/model.h"

namespace telvo::sdp {

namespace {

// Payload types a section may list without an rtpmap line of their own.
bool is_static_pt(uint8_t pt) { return pt == 0 || pt == 8 || pt == 9 || pt == 13; }

}  // namespace

// Returns the message of the first broken rule, or nullopt when the section is consistent. The mid
// count is settled first because the later messages quote the mid.
std::optional<std::string> MediaLine::check() const {
  size_t mids = 0;
  size_t setups = 0;
  size_t directions = 0;
  const MediaAttribute::Mid* first_mid = nullptr;
  for (const auto& attr : attrs) {
    if (const auto* m = std::get_if<MediaAttribute::Mid>(&attr.value)) {
      if (mids++ == 0) first_mid = m;
    }
    if (std::holds_alternative<MediaAttribute::Setup>(attr.value)) ++setups;
    if (attr.is_direction()) ++directions;
  }
  if (mids == 0) return format("Media is missing a=mid: {} {}", typ.text(), proto_text(proto));
  if (mids > 1) return format("Media has more than one a=mid: {} {}", typ.text(), proto_text(proto));
  // Exactly one mid remains possible here, so the pointer is set.
  const std::string mid = first_mid->value.text();
  if (setups > 1) return format("Expected 0 or 1 a=setup: line for mid: {}", mid);
  if (proto == Proto::Srtp) {
    if (directions != 1) {
      return format("Expected exactly one of a=sendrecv, a=sendonly, a=recvonly, a=inactive for mid: {}", mid);
    }
    // A disabled section may have an empty list, which is also what an unreadable format list
    // becomes.
    if (!disabled && pts.empty()) return format("Expected at least one PT for mid: {}", mid);
  }
  // Runs for both protocols and looks only from the list to the attributes, so an rtpmap for an
  // unlisted type passes. With types 0 and 96 and one rtpmap for 96, both pass; without that line,
  // 96 is refused.
  for (const auto pt : pts) {
    size_t maps = 0;
    for (const auto& attr : attrs) {
      const auto* rtpmap = std::get_if<MediaAttribute::RtpMap>(&attr.value);
      if (rtpmap && rtpmap->pt == pt) ++maps;
    }
    if (maps == 0 && !is_static_pt(pt.value)) return format("Missing a=rtp_map:{} for mid: {}", static_cast<unsigned>(pt.value), mid);
    if (maps > 1) return format("More than one a=rtp_map:{} for mid: {}", static_cast<unsigned>(pt.value), mid);
  }
  // The first apt value seen for each payload type, kept across all its fmtp lines.
  std::map<uint8_t, uint32_t> apt_of;
  for (const auto& attr : attrs) {
    const auto* fmtp = std::get_if<MediaAttribute::Fmtp>(&attr.value);
    if (!fmtp) continue;
    for (const auto& param : fmtp->params) {
      if (param.kind() != FormatParam::Kind::Apt) continue;
      // An existing entry is left untouched by emplace, so a repeat is compared with the first
      // value: for type 97, apt 96 twice passes, 96 then 98 is refused.
      const auto [at, inserted] = apt_of.emplace(fmtp->pt.value, param.value());
      if (!inserted && at->second != param.value()) {
        return format("PT {} has conflicting apt values {} and {} for mid: {}", static_cast<unsigned>(fmtp->pt.value), at->second,
                      param.value(), mid);
      }
    }
  }
  return std::nullopt;
}

}  // namespace telvo::sdp
