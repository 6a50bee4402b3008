/*
 * Flattens parsed simulcast alternatives into layers, appended after those already present.
 */
#include "engine/sdp/grammar/simulcast_line.h"

namespace telvo::sdp {

void append_first_ids(std::vector<SimulcastLayer>& layers,
                      const std::vector<std::vector<detail::SimulcastStream>>& alternatives) {
  for (const auto& alternative : alternatives) {
    // front() needs a non-empty list; a present '~' gives active false.
    const auto& [paused, rid] = alternative.front();
    layers.push_back(SimulcastLayer{std::string(rid), !paused.has_value(), std::nullopt});
  }
}

}  // namespace telvo::sdp
