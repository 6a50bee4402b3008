#pragma once
// The RED payload format (RFC 2198): redundant blocks ahead of the primary.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/ids.h"

namespace telvo::media {

// The most redundant blocks one RED payload carries ahead of its primary.
inline constexpr size_t kMaxRedundantBlocks = 32;

struct RedBlock {
  std::span<const uint8_t> data;
  uint16_t timestamp_offset = 0;  // 14 bits
  Pt pt;
};

struct RedSplit {
  std::span<const uint8_t> primary;
  std::vector<RedBlock> redundant;  // in header order
};

// Splits a RED payload whose primary block must carry `primary_pt`; none for
// a payload that does not split (more than 32 redundant headers, a header or
// block past the end, another primary payload type).
std::optional<RedSplit> split_red_blocks(std::span<const uint8_t> payload, Pt primary_pt);

// Builds a RED payload from redundant blocks and the primary block.
std::vector<uint8_t> write_red_payload(std::span<const RedBlock> redundant, Pt primary_pt,
                                       std::span<const uint8_t> primary);

}  // namespace telvo::media
