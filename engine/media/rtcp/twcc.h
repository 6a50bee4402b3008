#pragma once
// Transport-wide congestion control feedback (RTPFB FMT 15,
// draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1): which
// transport-wide sequence numbers arrived, and when.
#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

#include "engine/common/byte_writer.h"
#include "engine/common/ids.h"
#include "engine/media/rtcp/rtcp_error.h"

namespace telvo::media {

enum class PacketStatus : uint8_t {
  NotReceived = 0,
  ReceivedSmallDelta = 1,
  ReceivedLargeOrNegativeDelta = 2,
  Reserved = 3,
};

inline constexpr uint16_t kMaxRunLength = 8191;

// A run of one status.
struct RunChunk {
  PacketStatus status = PacketStatus::NotReceived;
  uint16_t length = 0;  // at most 8191
  bool operator==(const RunChunk&) const = default;
};

// Fourteen one-bit statuses (not received, received with a small delta),
// first status in bit 13.
struct VectorSingleChunk {
  uint16_t bits = 0;
  uint8_t fill = 0;  // statuses written so far; 14 when complete
  bool operator==(const VectorSingleChunk&) const = default;
};

// Seven two-bit statuses, first status in bits 13..12.
struct VectorDoubleChunk {
  uint16_t bits = 0;
  uint8_t fill = 0;  // statuses written so far; 7 when complete
  bool operator==(const VectorDoubleChunk&) const = default;
};

using PacketChunk = std::variant<RunChunk, VectorSingleChunk, VectorDoubleChunk>;

// How many statuses a chunk covers, and the status at position `i`.
size_t chunk_symbols(const PacketChunk& chunk);
PacketStatus chunk_status(const PacketChunk& chunk, size_t i);

// One receive delta in units of 250 microseconds: small ones take one
// unsigned byte, large or negative ones a signed 16-bit value.
struct TwccDelta {
  bool large = false;
  int16_t value = 0;
  bool operator==(const TwccDelta&) const = default;
};

inline constexpr int64_t kTwccDeltaNanos = 250'000;
inline constexpr int64_t kTwccReferenceNanos = 64'000'000;

struct Twcc {
  Ssrc sender_ssrc;
  Ssrc ssrc;  // media source
  uint16_t base_seq = 0;
  uint16_t status_count = 0;
  uint32_t reference_time = 0;  // 24 bits, units of 64 ms
  uint8_t feedback_count = 0;
  std::vector<PacketChunk> chunks;
  std::vector<TwccDelta> delta;

  // `body` follows the 4-byte header. Statuses past the status count (the
  // tail of a long run or of the last vector) take no delta and are not
  // kept: a run is cut to what the count leaves.
  static std::expected<Twcc, RtcpError> parse(std::span<const uint8_t> body);
  uint8_t header_field() const;
  size_t length_words() const;
  void write_body(ByteWriter& w) const;
  bool operator==(const Twcc&) const = default;

  // Calls `fn(offset, status, delta)` for each of the first `status_count`
  // statuses; `delta` is null unless the status is a received one. Stops
  // early when the deltas run out.
  template <class Fn>
  void for_each_status(Fn&& fn) const;
};

template <class Fn>
void Twcc::for_each_status(Fn&& fn) const {
  size_t offset = 0, next_delta = 0;
  for (const auto& chunk : chunks) {
    const size_t n = chunk_symbols(chunk);
    for (size_t i = 0; i < n && offset < status_count; ++i, ++offset) {
      const PacketStatus status = chunk_status(chunk, i);
      const TwccDelta* d = nullptr;
      if (status == PacketStatus::ReceivedSmallDelta || status == PacketStatus::ReceivedLargeOrNegativeDelta) {
        if (next_delta == delta.size()) return;
        d = &delta[next_delta++];
      }
      fn(offset, status, d);
    }
  }
}

}  // namespace telvo::media
