#pragma once
// The one error type of the SCTP codec and association. Every fallible SCTP
// operation returns one of these by value; each kind has one fixed English
// text, and three kinds carry data that fills the text's "{}".
#include <cstdint>
#include <expected>
#include <string>

namespace telvo::sctp {

class SctpError {
 public:
  // The kinds, numbered 0 to 105 in this order. Several kinds share a text
  // (for example "failed to parse param type"); callers test the kind, never
  // the text.
  enum Kind : uint8_t {
    ErrChunkHeaderTooSmall,
    ErrChunkHeaderNotEnoughSpace,
    ErrChunkHeaderPaddingNonZero,
    ErrChunkHeaderInvalidLength,
    ErrChunkTypeNotAbort,
    ErrBuildAbortChunkFailed,
    ErrChunkTypeNotCookieAck,
    ErrChunkTypeNotCookieEcho,
    ErrChunkTypeNotCt,
    ErrBuildErrorChunkFailed,
    ErrMarshalStreamFailed,
    ErrChunkTooShort,
    ErrChunkTypeNotForwardTsn,
    ErrChunkTypeNotHeartbeat,
    ErrChunkTypeNotHeartbeatAck,
    ErrHeartbeatNotLongEnoughInfo,
    ErrParseParamTypeFailed,
    ErrHeartbeatParam,
    ErrHeartbeatChunkUnmarshal,
    ErrUnimplemented,
    ErrHeartbeatAckParams,
    ErrHeartbeatAckNotHeartbeatInfo,
    ErrHeartbeatAckMarshalParam,
    ErrErrorCauseTooSmall,
    ErrParamTypeUnhandled,
    ErrParamTypeUnexpected,
    ErrParamHeaderTooShort,
    ErrParamHeaderSelfReportedLengthShorter,
    ErrParamHeaderSelfReportedLengthLonger,
    ErrParamHeaderParseFailed,
    ErrParamPacketTooShort,
    ErrSsnResetRequestParamTooShort,
    ErrSsnResetRequestParamInvalidLength,
    ErrReconfigRespParamTooShort,
    ErrSupportedAddressTypesParamInvalidLength,
    ErrInvalidAlgorithmType,
    ErrInitChunkParseParamTypeFailed,
    ErrInitChunkUnmarshalParam,
    ErrInitAckMarshalParam,
    ErrChunkTypeNotTypeInit,
    ErrChunkValueNotLongEnough,
    ErrChunkTypeInitFlagZero,
    ErrChunkTypeInitUnmarshalFailed,
    ErrChunkTypeInitMarshalFailed,
    ErrChunkTypeInitInitiateTagZero,
    ErrInitInboundStreamRequestZero,
    ErrInitOutboundStreamRequestZero,
    ErrInitAdvertisedReceiver1500,
    ErrChunkPayloadSmall,
    ErrChunkTypeNotPayloadData,
    ErrChunkTypeNotReconfig,
    ErrChunkReconfigInvalidParamA,
    ErrChunkReconfigInvalidParamCombination,
    ErrChunkParseParamTypeFailed,
    ErrChunkMarshalParamAReconfigFailed,
    ErrChunkMarshalParamBReconfigFailed,
    ErrChunkTypeNotSack,
    ErrSackSizeNotLargeEnoughInfo,
    ErrInvalidChunkSize,
    ErrChunkTypeNotShutdown,
    ErrChunkTypeNotShutdownAck,
    ErrChunkTypeNotShutdownComplete,
    ErrPacketRawTooSmall,
    ErrParseSctpChunkNotEnoughData,
    ErrUnmarshalUnknownChunkType,
    ErrChecksumMismatch,
    ErrUnexpectedChuckPoppedUnordered,
    ErrUnexpectedChuckPoppedOrdered,
    ErrUnexpectedQState,
    ErrReceiveBufferExhausted,
    ErrTryAgain,
    ErrAbortChunk,
    ErrShutdownNonEstablished,
    ErrAssociationClosedBeforeConn,
    ErrAssociationInitFailed,
    ErrAssociationHandshakeClosed,
    ErrSilentlyDiscard,
    ErrInitNotStoredToSend,
    ErrCookieEchoNotStoredToSend,
    ErrSctpPacketSourcePortZero,
    ErrSctpPacketDestinationPortZero,
    ErrInitChunkBundled,
    ErrInitChunkVerifyTagNotZero,
    ErrHandleInitState,
    ErrInitAckNoCookie,
    ErrStreamAlreadyExist,
    ErrStreamResetPending,
    ErrStreamCreateFailed,
    ErrInflightQueueTsnPop,
    ErrTsnRequestNotExist,
    ErrResetPacketInStateNotExist,
    ErrParameterType,
    ErrPayloadDataStateNotExist,
    ErrChunkTypeUnhandled,
    ErrHandshakeInitAck,
    ErrHandshakeCookieEcho,
    ErrOutboundPacketTooLarge,
    ErrInboundPacketTooLarge,
    ErrStreamClosed,
    ErrStreamNotExisted,
    ErrShortBuffer,
    ErrEof,
    ErrInvalidSystemTime,
    ErrNetConnRead,
    ErrMaxDataChannelID,
    Other,
  };

  // A kind that carries no data. `ErrParamTypeUnhandled`, `ErrAbortChunk`
  // and `Other` are built with their named constructors instead.
  SctpError(Kind kind);  // NOLINT: lets `return std::unexpected(SctpError::ErrEof)` read plainly
  static SctpError param_type_unhandled(uint16_t typ);
  // `causes` is the already built "(cause)(cause)" text of an ABORT or ERROR.
  static SctpError abort_chunk(std::string causes);
  static SctpError other(std::string text);

  Kind kind() const { return kind_; }
  // The parameter type of `ErrParamTypeUnhandled`; 0 for every other kind.
  uint16_t typ() const { return typ_; }
  // The carried text of `ErrAbortChunk` and `Other`; empty for the rest.
  const std::string& carried_text() const { return text_; }

  // The fixed text with the carried data in place of "{}".
  std::string to_string() const;
  // The kind's name, with its data where it carries any.
  std::string debug_string() const;

  friend bool operator==(const SctpError&, const SctpError&) = default;

 private:
  SctpError(Kind kind, uint16_t typ, std::string text) : kind_(kind), typ_(typ), text_(std::move(text)) {}
  Kind kind_;
  uint16_t typ_ = 0;
  std::string text_;
};

// The result of every fallible SCTP operation.
template <class T>
using SctpResult = std::expected<T, SctpError>;

// Shorthand for failing an operation with a kind that carries no data.
inline std::unexpected<SctpError> fail(SctpError::Kind kind) { return std::unexpected(SctpError(kind)); }

}  // namespace telvo::sctp
