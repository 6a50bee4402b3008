#pragma once
// The packets that list sources (RFC 3550 sections 6.5, 6.6): source
// descriptions and goodbyes.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/common/byte_writer.h"
#include "engine/common/ids.h"
#include "engine/media/rtcp/report_list.h"
#include "engine/media/rtcp/rtcp_error.h"

namespace telvo::media {

// The SDES item type with its wire value. Types the engine does not know are
// kept as `Unknown` and written back as 14.
enum class SdesType : uint8_t {
  END = 0,
  CNAME = 1,
  NAME = 2,
  EMAIL = 3,
  PHONE = 4,
  LOC = 5,
  TOOL = 6,
  NOTE = 7,
  PRIV = 8,
  RtpStreamId = 12,
  RepairedRtpStreamId = 13,
  Unknown = 14,
};

// The part of an item text that travels: its length is one byte, so longer
// texts are cut to 255 bytes, back to the start of a UTF-8 character.
std::string_view sdes_wire_text(std::string_view text);

// One SDES chunk: the items describing one source.
struct Sdes {
  Ssrc ssrc;
  ReportList<std::pair<SdesType, std::string>> values;

  // The words this chunk takes: SSRC, items, END byte and padding.
  size_t length_words() const;
  bool operator==(const Sdes&) const = default;
};

// A source description packet.
struct Descriptions {
  ReportList<Sdes> reports;

  // `body` follows the 4-byte header. One malformed chunk drops the packet.
  static std::expected<Descriptions, RtcpError> parse(std::span<const uint8_t> body);
  uint8_t header_field() const { return static_cast<uint8_t>(reports.size()); }
  size_t length_words() const;
  void write_body(ByteWriter& w) const;
  bool operator==(const Descriptions&) const = default;
};

// A goodbye; the optional reason text is neither read nor written.
struct Goodbye {
  ReportList<Ssrc> reports;

  // `count` is the header's source count; `body` follows the header.
  static std::expected<Goodbye, RtcpError> parse(uint8_t count, std::span<const uint8_t> body);
  uint8_t header_field() const { return static_cast<uint8_t>(reports.size()); }
  size_t length_words() const { return 1 + reports.size(); }
  void write_body(ByteWriter& w) const;
  bool operator==(const Goodbye&) const = default;
};

}  // namespace telvo::media
