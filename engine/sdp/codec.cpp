/*
 * Maps codec names to enum values and back through one table. The enum value is the index, so the
 * rows must keep the order of the enum and cover all of it.
 */
#include "engine/sdp/codec.h"

#include <array>
#include <utility>

#include "engine/common/text.h"

namespace telvo::sdp {

namespace {
// (name read, name written), indexed by the codec's value.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kNames{{
    {"opus", "opus"},
    {"pcmu", "PCMU"},
    {"pcma", "PCMA"},
    {"g722", "G722"},
    {"cn", "CN"},
    {"amr-wb", "AMR-WB"},
    {"h264", "H264"},
    {"h265", "H265"},
    {"h266", "H266"},
    {"vp8", "VP8"},
    {"vp9", "VP9"},
    {"av1", "AV1"},
    {"telephone-event", "telephone-event"},
    {"rtx", "rtx"},
    {"red", "red"},
    {"", "null"},  // never read
    {"", "unknown"},
}};
}  // namespace

Codec codec_from_name(std::string_view name) {
  const std::string folded = ascii_lower(name);
  // Stops before `Null`, so an empty name cannot match the empty read names of the last two rows
  // and gives `Unknown`.
  for (size_t i = 0; i < static_cast<size_t>(Codec::Null); ++i) {
    if (kNames[i].first == folded) return static_cast<Codec>(i);
  }
  return Codec::Unknown;
}

std::string_view codec_name(Codec codec) { return kNames[static_cast<size_t>(codec)].second; }

}  // namespace telvo::sdp
