#pragma once
// The 4-byte common header of every RTCP packet (RFC 3550 section 6.4).
#include <cstdint>
#include <expected>
#include <span>

#include "engine/media/rtcp/rtcp_error.h"

namespace telvo::media {

enum class RtcpType : uint8_t {
  SenderReport = 200,
  ReceiverReport = 201,
  SourceDescription = 202,
  Goodbye = 203,
  ApplicationDefined = 204,
  TransportLayerFeedback = 205,
  PayloadSpecificFeedback = 206,
  ExtendedReport = 207,
};

// What the header's 5-bit field means for the packet type.
enum class FeedbackMessageType : uint8_t {
  ReportCount,
  SourceCount,
  Subtype,
  TransportFeedback,
  PayloadFeedback,
  NotUsed
};

// The 5-bit field of transport-layer feedback (205).
inline constexpr uint8_t kFmtNack = 1;
inline constexpr uint8_t kFmtTransportWide = 15;
// The 5-bit field of payload-specific feedback (206).
inline constexpr uint8_t kFmtPli = 1;
inline constexpr uint8_t kFmtSli = 2;
inline constexpr uint8_t kFmtRpsi = 3;
inline constexpr uint8_t kFmtFir = 4;
inline constexpr uint8_t kFmtApplicationLayer = 15;

struct RtcpHeader {
  FeedbackMessageType kind = FeedbackMessageType::NotUsed;
  uint8_t count = 0;    // count or FMT, 5 bits
  uint16_t length = 0;  // packet length in 32-bit words minus one
  RtcpType type = RtcpType::SenderReport;
  bool padding = false;

  // Reads the header at the start of `bytes`: version 2, a known packet type
  // and, for feedback, a known FMT. The padding flag is reported, not checked.
  static std::expected<RtcpHeader, RtcpError> parse(std::span<const uint8_t> bytes);

  // The packet size the length field claims, header included.
  size_t packet_size() const { return 4 * (size_t{length} + 1); }
};

}  // namespace telvo::media
