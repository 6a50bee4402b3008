#pragma once
// The fixed RTP header (RFC 3550) with its CSRCs and extension block.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/common/ids.h"
#include "engine/media/rtp/extension_map.h"
#include "engine/media/rtp/extension_values.h"

namespace telvo::media {

struct RtpHeader {
  uint8_t version = 2;
  bool padding = false;
  bool has_extension = false;
  bool marker = false;
  Pt payload_type;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  Ssrc ssrc;
  uint8_t csrc_count = 0;
  std::array<uint32_t, 15> csrc{};
  size_t header_length = 0;  // fixed part, CSRCs and extension block
  uint16_t extension_profile = 0;  // when has_extension
  ExtensionValues ext_vals;

  // Reads a received header: at least 12 bytes, version 2, room for the
  // CSRCs; with the extension bit, a 4-byte block head must follow the
  // CSRCs, name the one-byte (0xBEDE) or a two-byte (0x1000 to 0x100F)
  // profile, and its length must fit. None for anything else.
  static std::optional<RtpHeader> parse(std::span<const uint8_t> packet, const ExtensionMap& extensions);

  // Appends the header with the extension block of the mapped values, and
  // returns its length (a multiple of 4).
  size_t write_to(std::vector<uint8_t>& out, const ExtensionMap& extensions) const;
};

// Sets the padding bit and writes the pad at `offset`: the requested count
// (1 to 255) rounded up to a multiple of 16, at most 240, with the count in
// its last byte. Returns the pad length; `packet` grows to hold it.
size_t rtp_write_padding(std::vector<uint8_t>& packet, size_t offset, uint8_t requested);

// The RTX payload (RFC 4588): the repaired packet's sequence number, then
// its payload.
std::vector<uint8_t> rtx_payload(uint16_t original_seq, std::span<const uint8_t> payload);
// The original sequence number and payload of an RTX payload.
std::optional<std::pair<uint16_t, std::span<const uint8_t>>> parse_rtx_payload(std::span<const uint8_t> payload);

}  // namespace telvo::media
