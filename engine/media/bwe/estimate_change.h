#pragma once
// Decides which bandwidth estimates are worth announcing: a new value only
// when it leaves a 5 % band around the last one announced.
#include <optional>

#include "engine/common/units.h"
#include "engine/media/bwe/bwe.h"

namespace telvo::media {

class EstimateChange {
 public:
  // A new estimate to announce, from the estimator's samples when new ones
  // came since the last call: their mean (`mean`) or the newest one.
  std::optional<Bitrate> poll(Bwe& bwe, bool mean);

 private:
  std::optional<Bitrate> reported_;
};

}  // namespace telvo::media
