#pragma once
// The five data channels of a carrier. A lane's number is its SCTP stream id,
// the lane byte of a `carrier_send` body and the tag of its frames.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace telvo::carrier {

enum class Lane : uint8_t { ctl = 0, in = 1, mv = 2, vid = 3, file = 4 };

inline constexpr size_t kLaneCount = 5;
inline constexpr std::array<Lane, kLaneCount> kLanes{Lane::ctl, Lane::in, Lane::mv, Lane::vid, Lane::file};

// "ctl", "in", "mv", "vid" or "file".
constexpr std::string_view lane_label(Lane lane) {
  constexpr std::array<std::string_view, kLaneCount> labels{"ctl", "in", "mv", "vid", "file"};
  return labels[static_cast<size_t>(lane)];
}

// The lane of a wire number, or none above 4.
constexpr std::optional<Lane> lane_from_number(uint8_t number) {
  if (number >= kLaneCount) return std::nullopt;
  return static_cast<Lane>(number);
}

constexpr size_t lane_index(Lane lane) { return static_cast<size_t>(lane); }

// Whether a lane's messages go to the engine at once or not at all: "mv"
// (unordered, no retransmission) carries moves that are stale by the time
// room frees up, so it never waits in a lane queue and a message the
// engine's send buffer has no room for is dropped. Nor does it wait for the
// carrier's own limits: those keep the ordered lanes' data out of the
// association's one queue of unsent data, which unordered data passes.
constexpr bool lane_never_waits(Lane lane) { return lane == Lane::mv; }

}  // namespace telvo::carrier
