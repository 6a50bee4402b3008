#pragma once
// Feedback messages (RFC 4585 section 6): generic NACK, picture loss, full
// intra request (RFC 5104 section 4.3.1), receiver-estimated maximum bitrate
// (draft-alvestrand-rmcat-remb) and other application-layer feedback.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/common/byte_writer.h"
#include "engine/common/ids.h"
#include "engine/common/shared_bytes.h"
#include "engine/media/rtcp/report_list.h"
#include "engine/media/rtcp/rtcp_error.h"

namespace telvo::media {

// One lost packet and a bitmask of the 16 that follow it.
struct NackEntry {
  uint16_t pid = 0;
  uint16_t blp = 0;
  bool operator==(const NackEntry&) const = default;
};

struct Nack {
  Ssrc sender_ssrc;
  Ssrc ssrc;  // media source
  ReportList<NackEntry> reports;

  // `body` follows the 4-byte header.
  static std::expected<Nack, RtcpError> parse(std::span<const uint8_t> body);
  uint8_t header_field() const;
  size_t length_words() const { return 3 + reports.size(); }
  void write_body(ByteWriter& w) const;
  bool operator==(const Nack&) const = default;
};

struct Pli {
  Ssrc sender_ssrc;
  Ssrc ssrc;  // media source

  // `content` is the packet without padding, header included.
  static std::expected<Pli, RtcpError> parse(std::span<const uint8_t> content);
  uint8_t header_field() const;
  size_t length_words() const { return 3; }
  void write_body(ByteWriter& w) const;
  bool operator==(const Pli&) const = default;
};

struct FirEntry {
  Ssrc ssrc;
  uint8_t seq_no = 0;  // command sequence number
  bool operator==(const FirEntry&) const = default;
};

struct Fir {
  Ssrc sender_ssrc;
  ReportList<FirEntry> reports;

  // `body` follows the 4-byte header; its media SSRC field is not used.
  static std::expected<Fir, RtcpError> parse(std::span<const uint8_t> body);
  uint8_t header_field() const;
  size_t length_words() const { return 3 + 2 * reports.size(); }
  void write_body(ByteWriter& w) const;
  bool operator==(const Fir&) const = default;
};

struct Remb {
  Ssrc sender_ssrc;
  Ssrc ssrc;          // media source, always 0
  float bitrate = 0;  // bit/s
  std::vector<uint32_t> ssrcs;

  // `body` follows the 4-byte header.
  static std::expected<Remb, RtcpError> parse(std::span<const uint8_t> body);
  uint8_t header_field() const;
  size_t length_words() const { return 5 + ssrcs.size(); }
  void write_body(ByteWriter& w) const;
  bool operator==(const Remb&) const = default;
};

// The exponent (6 bits) and mantissa (18 bits) that carry a REMB bitrate,
// rounded down.
struct RembBitrate {
  uint8_t exponent = 0;
  uint32_t mantissa = 0;
};
RembBitrate encode_remb_bitrate(float bitrate);

// Application-layer feedback other than REMB, kept as bytes for the page.
struct AppSpecificFeedback {
  Ssrc sender_ssrc;
  Ssrc media_ssrc;
  SharedBytes payload;

  uint8_t header_field() const;
  size_t length_words() const { return 3 + (payload.size() + 3) / 4; }
  void write_body(ByteWriter& w) const;
  bool operator==(const AppSpecificFeedback&) const = default;
};

}  // namespace telvo::media
