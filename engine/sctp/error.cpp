/*
 * Turns an SCTP error value into text. The kind doubles as an index into two parallel tables, one
 * holding its identifier and one its message. `to_string` returns the message, while
 * `debug_string` returns the identifier with any attached detail. The kinds that carry a number or
 * a string are built by the factories here, and both renderers branch on those same kinds, so a
 * new kind with detail needs a factory and a case in each renderer.
 */
#include "engine/sctp/error.h"

#include <array>
#include <string_view>

#include "engine/common/text.h"
#include "engine/sctp/debug_text.h"

namespace telvo::sctp {
namespace {

// `Other` has to remain the last enumerator: both tables take their size from it, and a kind
// placed after it would index past their end. Its value plus one equals the number of kinds only
// while the enumerators run from 0 without gaps.
constexpr size_t kKindCount = SctpError::Other + 1;

// Entry i must name the enumerator whose value is i. The compiler rejects a surplus entry but not
// a shortage: leaving one out moves all later names up by one and ends the table with an empty
// view. A new kind therefore goes at the same position in the enumeration, in this table and in
// `kTexts`. The spelling matters as well, since `debug_string` prints it unchanged.
constexpr std::array<std::string_view, kKindCount> kNames = {
    "ErrChunkHeaderTooSmall",
    "ErrChunkHeaderNotEnoughSpace",
    "ErrChunkHeaderPaddingNonZero",
    "ErrChunkHeaderInvalidLength",
    "ErrChunkTypeNotAbort",
    "ErrBuildAbortChunkFailed",
    "ErrChunkTypeNotCookieAck",
    "ErrChunkTypeNotCookieEcho",
    "ErrChunkTypeNotCt",
    "ErrBuildErrorChunkFailed",
    "ErrMarshalStreamFailed",
    "ErrChunkTooShort",
    "ErrChunkTypeNotForwardTsn",
    "ErrChunkTypeNotHeartbeat",
    "ErrChunkTypeNotHeartbeatAck",
    "ErrHeartbeatNotLongEnoughInfo",
    "ErrParseParamTypeFailed",
    "ErrHeartbeatParam",
    "ErrHeartbeatChunkUnmarshal",
    "ErrUnimplemented",
    "ErrHeartbeatAckParams",
    "ErrHeartbeatAckNotHeartbeatInfo",
    "ErrHeartbeatAckMarshalParam",
    "ErrErrorCauseTooSmall",
    "ErrParamTypeUnhandled",
    "ErrParamTypeUnexpected",
    "ErrParamHeaderTooShort",
    "ErrParamHeaderSelfReportedLengthShorter",
    "ErrParamHeaderSelfReportedLengthLonger",
    "ErrParamHeaderParseFailed",
    "ErrParamPacketTooShort",
    "ErrSsnResetRequestParamTooShort",
    "ErrSsnResetRequestParamInvalidLength",
    "ErrReconfigRespParamTooShort",
    "ErrSupportedAddressTypesParamInvalidLength",
    "ErrInvalidAlgorithmType",
    "ErrInitChunkParseParamTypeFailed",
    "ErrInitChunkUnmarshalParam",
    "ErrInitAckMarshalParam",
    "ErrChunkTypeNotTypeInit",
    "ErrChunkValueNotLongEnough",
    "ErrChunkTypeInitFlagZero",
    "ErrChunkTypeInitUnmarshalFailed",
    "ErrChunkTypeInitMarshalFailed",
    "ErrChunkTypeInitInitiateTagZero",
    "ErrInitInboundStreamRequestZero",
    "ErrInitOutboundStreamRequestZero",
    "ErrInitAdvertisedReceiver1500",
    "ErrChunkPayloadSmall",
    "ErrChunkTypeNotPayloadData",
    "ErrChunkTypeNotReconfig",
    "ErrChunkReconfigInvalidParamA",
    "ErrChunkReconfigInvalidParamCombination",
    "ErrChunkParseParamTypeFailed",
    "ErrChunkMarshalParamAReconfigFailed",
    "ErrChunkMarshalParamBReconfigFailed",
    "ErrChunkTypeNotSack",
    "ErrSackSizeNotLargeEnoughInfo",
    "ErrInvalidChunkSize",
    "ErrChunkTypeNotShutdown",
    "ErrChunkTypeNotShutdownAck",
    "ErrChunkTypeNotShutdownComplete",
    "ErrPacketRawTooSmall",
    "ErrParseSctpChunkNotEnoughData",
    "ErrUnmarshalUnknownChunkType",
    "ErrChecksumMismatch",
    "ErrUnexpectedChuckPoppedUnordered",
    "ErrUnexpectedChuckPoppedOrdered",
    "ErrUnexpectedQState",
    "ErrReceiveBufferExhausted",
    "ErrTryAgain",
    "ErrAbortChunk",
    "ErrShutdownNonEstablished",
    "ErrAssociationClosedBeforeConn",
    "ErrAssociationInitFailed",
    "ErrAssociationHandshakeClosed",
    "ErrSilentlyDiscard",
    "ErrInitNotStoredToSend",
    "ErrCookieEchoNotStoredToSend",
    "ErrSctpPacketSourcePortZero",
    "ErrSctpPacketDestinationPortZero",
    "ErrInitChunkBundled",
    "ErrInitChunkVerifyTagNotZero",
    "ErrHandleInitState",
    "ErrInitAckNoCookie",
    "ErrStreamAlreadyExist",
    "ErrStreamResetPending",
    "ErrStreamCreateFailed",
    "ErrInflightQueueTsnPop",
    "ErrTsnRequestNotExist",
    "ErrResetPacketInStateNotExist",
    "ErrParameterType",
    "ErrPayloadDataStateNotExist",
    "ErrChunkTypeUnhandled",
    "ErrHandshakeInitAck",
    "ErrHandshakeCookieEcho",
    "ErrOutboundPacketTooLarge",
    "ErrInboundPacketTooLarge",
    "ErrStreamClosed",
    "ErrStreamNotExisted",
    "ErrShortBuffer",
    "ErrEof",
    "ErrInvalidSystemTime",
    "ErrNetConnRead",
    "ErrMaxDataChannelID",
    "Other",
};

// Messages in the same order as `kNames`. They need not be unique: "failed to parse param type"
// stands at indices 16, 29, 36 and 53, so those errors can be told apart by kind or by
// `debug_string`, not by message. Entries with `{}` are patterns. `to_string` fills in the ones
// for `ErrParamTypeUnhandled` and `ErrAbortChunk`; the one for `Other` just keeps the table
// complete, because that kind returns its own text.
constexpr std::array<std::string_view, kKindCount> kTexts = {
    "raw is too small for a SCTP chunk",
    "not enough data left in SCTP packet to satisfy requested length",
    "chunk PADDING is non-zero at offset",
    "chunk has invalid length",
    "ChunkType is not of type ABORT",
    "failed build Abort Chunk",
    "ChunkType is not of type COOKIEACK",
    "ChunkType is not of type COOKIEECHO",
    "ChunkType is not of type ctError",
    "failed build Error Chunk",
    "failed to marshal stream",
    "chunk too short",
    "ChunkType is not of type ForwardTsn",
    "ChunkType is not of type HEARTBEAT",
    "ChunkType is not of type HEARTBEATACK",
    "heartbeat is not long enough to contain Heartbeat Info",
    "failed to parse param type",
    "heartbeat should only have HEARTBEAT param",
    "failed unmarshalling param in Heartbeat Chunk",
    "unimplemented",
    "heartbeat Ack must have one param",
    "heartbeat Ack must have one param, and it should be a HeartbeatInfo",
    "unable to marshal parameter for Heartbeat Ack",
    "raw is too small for error cause",
    "unhandled ParamType: {}",
    "unexpected ParamType",
    "param header too short",
    "param self reported length is shorter than header length",
    "param self reported length is longer than header length",
    "failed to parse param type",
    "packet to short",
    "outgoing SSN reset request parameter too short",
    "outgoing SSN reset request parameter has an invalid length",
    "reconfig response parameter too short",
    "supported address types parameter has an invalid length",
    "invalid algorithm type",
    "failed to parse param type",
    "failed unmarshalling param in Init Chunk",
    "unable to marshal parameter for INIT/INITACK",
    "ChunkType is not of type INIT",
    "chunk Value isn't long enough for mandatory parameters exp",
    "ChunkType of type INIT flags must be all 0",
    "failed to unmarshal INIT body",
    "failed marshaling INIT common data",
    "ChunkType of type INIT ACK InitiateTag must not be 0",
    "INIT ACK inbound stream request must be > 0",
    "INIT ACK outbound stream request must be > 0",
    "INIT ACK Advertised Receiver Window Credit (a_rwnd) must be >= 1500",
    "packet is smaller than the header size",
    "ChunkType is not of type PayloadData",
    "ChunkType is not of type Reconfig",
    "ChunkReconfig has invalid ParamA",
    "ChunkReconfig has an unsupported parameter combination",
    "failed to parse param type",
    "unable to marshal parameter A for reconfig",
    "unable to marshal parameter B for reconfig",
    "ChunkType is not of type SACK",
    "SACK Chunk size is not large enough to contain header",
    "invalid chunk size",
    "ChunkType is not of type SHUTDOWN",
    "ChunkType is not of type SHUTDOWN-ACK",
    "ChunkType is not of type SHUTDOWN-COMPLETE",
    "raw is smaller than the minimum length for a SCTP packet",
    "unable to parse SCTP chunk, not enough data for complete header",
    "failed to unmarshal, contains unknown chunk type",
    "checksum mismatch theirs",
    "unexpected chunk popped (unordered)",
    "unexpected chunk popped (ordered)",
    "unexpected q state (should've been selected)",
    "receive buffer exhausted during message reassembly",
    "try again",
    "abort chunk, with following errors: {}",
    "shutdown called in non-Established state",
    "association closed before connecting",
    "association init failed",
    "association handshake closed",
    "silently discard",
    "the init not stored to send",
    "cookieEcho not stored to send",
    "sctp packet must not have a source port of 0",
    "sctp packet must not have a destination port of 0",
    "init chunk must not be bundled with any other chunk",
    "init chunk expects a verification tag of 0 on the packet when out-of-the-blue",
    "todo: handle Init when in state",
    "no cookie in InitAck",
    "there already exists a stream with identifier",
    "stream ID has a pending RE-CONFIG and cannot be reused yet",
    "Failed to create a stream with identifier",
    "unable to be popped from inflight queue TSN",
    "requested non-existent TSN",
    "sending reset packet in non-Established state",
    "unexpected parameter type",
    "sending payload data in non-Established state",
    "unhandled chunk type",
    "handshake failed (INIT ACK)",
    "handshake failed (COOKIE ECHO)",
    "outbound packet larger than maximum message size",
    "inbound packet larger than maximum message size",
    "Stream closed",
    "Stream not existed",
    "Short buffer to be filled",
    "Io EOF",
    "Invalid SystemTime",
    "Net Conn read error",
    "Max Data Channel ID",
    "{}",
};

}  // namespace

// Meant for kinds without detail: the number and the string keep the defaults of their
// declarations. A kind that carries detail should come from its factory below, or its message
// shows those defaults.
SctpError::SctpError(Kind kind) : kind_(kind) {}

// Keeps the number so that the message can name it: type 5 reads `unhandled ParamType: 5`. The
// string stays empty, as neither renderer reads it for this kind.
SctpError SctpError::param_type_unhandled(uint16_t typ) { return SctpError(ErrParamTypeUnhandled, typ, {}); }
// `causes` arrives as finished text. It is taken by value and moved on, so a caller that gives up
// its string pays for no copy. The 0 is a filler that is not printed for this kind.
SctpError SctpError::abort_chunk(std::string causes) { return SctpError(ErrAbortChunk, 0, std::move(causes)); }
SctpError SctpError::other(std::string text) { return SctpError(Other, 0, std::move(text)); }

std::string SctpError::to_string() const {
  switch (kind_) {
    case ErrParamTypeUnhandled:
      // The pattern is picked from the table at run time, which `std::format` does not accept as a
      // format string, so this call cannot simply be replaced by it.
      return format(kTexts[kind_], typ_);
    case ErrAbortChunk:
      return format(kTexts[kind_], text_);
    case Other:
      // Returned directly and not through the table's `{}` entry, so braces inside the text remain
      // ordinary characters.
      return text_;
    default:
      // Kinds without detail end here. The table holds views, so the text is copied into a string
      // the caller owns. The index is not range-checked: `kind_` must be a declared enumerator.
      return std::string(kTexts[kind_]);
  }
}

std::string SctpError::debug_string() const {
  const std::string name(kNames[kind_]);
  switch (kind_) {
    case ErrParamTypeUnhandled:
      // Relies on `format` replacing just the adjacent `{}` pairs and leaving the outer braces as
      // text, so type 5 gives `ErrParamTypeUnhandled { typ: 5 }`. `std::format` would refuse the
      // single braces.
      return format("{} { typ: {} }", name, typ_);
    case ErrAbortChunk:
    case Other:
      // Quoting escapes quotation marks, backslashes and control bytes, so the end of the text
      // stays recognisable and the form fits on one line: `Other` holding a"b prints as
      // `Other("a\"b")`.
      return name + "(" + quoted_text(text_) + ")";
    default:
      return name;
  }
}

}  // namespace telvo::sctp
