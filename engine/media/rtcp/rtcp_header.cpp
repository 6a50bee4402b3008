/*
 * Validates the four bytes shared by RTCP packets and works out what the 5-bit field means for the
 * packet type. Length, version and type are checked before anything is stored, so the switch sees
 * just the enumerated types. A failed check returns an error, not a half-filled header.
 */
#include "engine/media/rtcp/rtcp_header.h"

namespace telvo::media {

std::expected<RtcpHeader, RtcpError> RtcpHeader::parse(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4) return std::unexpected(RtcpError::HeaderShort);
  // 0x80 to 0xBF are exactly the bytes whose top two bits are 10, version 2; the padding and count
  // bits may take any value.
  if (bytes[0] < 0x80 || bytes[0] > 0xBF) return std::unexpected(RtcpError::HeaderVersion);
  if (bytes[1] < 200 || bytes[1] > 207) return std::unexpected(RtcpError::UnknownType);
  RtcpHeader h;
  h.type = static_cast<RtcpType>(bytes[1]);
  h.count = bytes[0] & 0x1F;
  h.padding = (bytes[0] & 0x20) != 0;
  // Big-endian: bytes 00 06 give 6, which packet_size() turns into 28. The value is not compared
  // with bytes.size() here.
  h.length = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
  switch (h.type) {
    case RtcpType::SenderReport:
    case RtcpType::ReceiverReport:
      h.kind = FeedbackMessageType::ReportCount;
      break;
    case RtcpType::SourceDescription:
    case RtcpType::Goodbye:
      h.kind = FeedbackMessageType::SourceCount;
      break;
    case RtcpType::ApplicationDefined:
      h.kind = FeedbackMessageType::Subtype;
      break;
    case RtcpType::TransportLayerFeedback:
      if (h.count != kFmtNack && h.count != kFmtTransportWide) return std::unexpected(RtcpError::UnknownTransportType);
      h.kind = FeedbackMessageType::TransportFeedback;
      break;
    case RtcpType::PayloadSpecificFeedback:
      // Accepts 1 to 4 and 15.
      if ((h.count < kFmtPli || h.count > kFmtFir) && h.count != kFmtApplicationLayer) {
        return std::unexpected(RtcpError::UnknownPayloadType);
      }
      h.kind = FeedbackMessageType::PayloadFeedback;
      break;
    case RtcpType::ExtendedReport:
      h.kind = FeedbackMessageType::NotUsed;
      break;
  }
  return h;
}

}  // namespace telvo::media
