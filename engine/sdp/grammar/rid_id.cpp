/*
 * Tests a code point against a table of closed ranges with one binary search.
 */
#include "engine/sdp/grammar/rid_id.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace telvo::sdp {

namespace {

struct Range {
  uint32_t first;
  uint32_t last;
};

// Must stay sorted and free of overlaps, because the lookup checks a single range.
constexpr Range kAlphanumericRanges[] = {
#include "engine/sdp/grammar/tables/alnum_ranges.inc"
};

}  // namespace

bool is_unicode_alphanumeric(char32_t c) {
  const auto code = static_cast<uint32_t>(c);
  const auto* end = std::end(kAlphanumericRanges);
  const auto* at = std::upper_bound(std::begin(kAlphanumericRanges), end, code,
                                    [](uint32_t value, const Range& range) { return value < range.first; });
  // Only the last range starting at or below code can hold it.
  return at != std::begin(kAlphanumericRanges) && code <= (at - 1)->last;
}

}  // namespace telvo::sdp
