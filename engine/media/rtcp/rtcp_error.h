#pragma once
// Why one received RTCP packet was dropped. The texts stay inside the parser:
// a malformed packet is skipped and the rest of the compound packet is read.
#include <string_view>

namespace telvo::media {

enum class RtcpError {
  HeaderShort,
  HeaderVersion,
  UnknownType,
  UnknownTransportType,
  UnknownPayloadType,
  SenderInfoShort,
  ReceiverReportShort,
  SdesValueShort,
  SdesPaddingShort,
  SdesValueLength,
  GoodbyeShort,
  GoodbyeCountShort,
  ApplicationDefined,
  NackShort,
  PliShort,
  Sli,
  Rpsi,
  FirShort,
  ApplicationLayer,
  RembShort,
  RembSsrcNotZero,
  RembIdentifier,
  RembSsrcsShort,
  ExtendedReportShort,
  TwccShort,
  TwccChunkShort,
  TwccSmallDeltasShort,
  TwccLargeDeltasShort,
};

// The fixed text of each error.
std::string_view rtcp_error_text(RtcpError error);

}  // namespace telvo::media
