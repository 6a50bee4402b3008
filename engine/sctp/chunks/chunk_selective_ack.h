#pragma once
// SACK (RFC 4960 section 3.3.4): the receiver's cumulative TSN ack, window,
// gap ack blocks and duplicate TSNs.
#include <vector>

#include "engine/sctp/packet/chunk.h"

namespace telvo::sctp {

// TSNs cumulative_tsn_ack + start .. cumulative_tsn_ack + end were received.
struct GapAckBlock {
  uint16_t start = 0;
  uint16_t end = 0;
  friend bool operator==(const GapAckBlock&, const GapAckBlock&) = default;
};

struct ChunkSelectiveAck final : Chunk {
  uint32_t cumulative_tsn_ack = 0;
  uint32_t advertised_receiver_window_credit = 0;
  std::vector<GapAckBlock> gap_ack_blocks;
  std::vector<uint32_t> duplicate_tsn;

  // Blocks are taken as they come (unsorted, overlapping or start > end);
  // value bytes after the listed entries are ignored.
  static SctpResult<ChunkSelectiveAck> unmarshal(const SharedBytes& raw);

  static constexpr ChunkType kType = ChunkType::Sack;
  ChunkType type() const override { return kType; }
  size_t value_length() const override { return 12 + 4 * gap_ack_blocks.size() + 4 * duplicate_tsn.size(); }
  // Refuses with `ErrInvalidChunkSize` when the lists do not fit one chunk;
  // the SACK builder caps them to the path MTU well before that.
  SctpResult<size_t> marshal_to(std::vector<uint8_t>& out) const override;
  std::string to_string() const override;
  std::string debug_string() const override;
};

}  // namespace telvo::sctp
