/*
 * Maps each parse error to a fixed English text. The views point at string literals, so they stay
 * valid for the whole run.
 */
#include "engine/media/rtcp/rtcp_error.h"

namespace telvo::media {

std::string_view rtcp_error_text(RtcpError error) {
  switch (error) {
    case RtcpError::HeaderShort:
      return "Need 4 bytes for RTCP header";
    case RtcpError::HeaderVersion:
      return "RTCP header version should be 2";
    case RtcpError::UnknownType:
      return "Unknown RtcpType";
    case RtcpError::UnknownTransportType:
      return "Uknown TransportType";
    case RtcpError::UnknownPayloadType:
      return "Uknown PayloadType";
    case RtcpError::SenderInfoShort:
      return "Less than 24 bytes for SenderInfo";
    case RtcpError::ReceiverReportShort:
      return "Less than 4 bytes for ReceiverReport";
    case RtcpError::SdesValueShort:
      return "Less than 2 bytes for next Sdes value";
    case RtcpError::SdesPaddingShort:
      return "Not enough buf.len() for Sdes padding";
    case RtcpError::SdesValueLength:
      return "Not enough buf.len() for Sdes value";
    case RtcpError::GoodbyeShort:
      return "Less than 4 bytes for Goodbye";
    case RtcpError::GoodbyeCountShort:
      return "Less than count * 4 bytes for Goodbye";
    // A known type that is not read counts as an error too, so `parse_compound` skips it like a
    // malformed packet.
    case RtcpError::ApplicationDefined:
      return "Ignore RTCP type: ApplicationDefined";
    case RtcpError::NackShort:
      return "Nack less than 12 bytes";
    // Counts the bytes after the header: `Pli::parse` asks for 12 bytes of content, 4 of header
    // and these 8.
    case RtcpError::PliShort:
      return "Pli less than 8 bytes";
    case RtcpError::Sli:
      return "Ignore PayloadType type: SLI";
    case RtcpError::Rpsi:
      return "Ignore PayloadType type: RPSI";
    case RtcpError::FirShort:
      return "Fir less than 16 bytes";
    // Given when feedback that is not a REMB is too short for its two SSRCs; longer feedback is
    // kept.
    case RtcpError::ApplicationLayer:
      return "Ignore PayloadType: ApplicationLayer";
    case RtcpError::RembShort:
      return "Remb less than 16 bytes";
    case RtcpError::RembSsrcNotZero:
      return "Ssrc must be zero";
    case RtcpError::RembIdentifier:
      return "Missing remb identifier";
    // The packet's own count asks for more than is there: 3 SSRCs need 16 + 12 = 28 bytes.
    case RtcpError::RembSsrcsShort:
      return "Remb ssrcs length exceeds buffer";
    case RtcpError::ExtendedReportShort:
      return "Less than 4 bytes for ExtendedReport";
    case RtcpError::TwccShort:
      return "Less than 16 bytes for start of Twcc";
    case RtcpError::TwccChunkShort:
      return "Less than 2 bytes for PacketChunk";
    case RtcpError::TwccSmallDeltasShort:
      return "Not enough buf for small deltas";
    case RtcpError::TwccLargeDeltasShort:
      return "Not enough buf for large deltas";
  }
  // Reached only by a value outside the enumerators. Without a `default`, a compiler can warn
  // about an error that has no text.
  return "unknown RTCP error";
}

}  // namespace telvo::media
