/*
 * Pins the number, debug name and display text of each error kind listed in a table, then looks
 * closer at the kinds that carry data and at equality. The first test walks the table in order and
 * uses each row's position as the expected number. Kinds with data are built through their factory
 * functions, so that their argument can be followed into the text. The later tests cover what the
 * table cannot show: the debug form with data in it, escaping, and that two errors with the same
 * text can still be unequal.
 */
#include <gtest/gtest.h>

#include "engine/sctp/error.h"

namespace telvo::sctp {
namespace {

// One expected kind. Rows must stand in the order of the enum, because the row's index is compared
// with the kind's numeric value. A kind put in the middle of the enum needs its row at the same
// place, or that row and those after it fail.
struct Row {
  SctpError::Kind kind;
  // The expected debug form for kinds without data. For the three kinds with data it serves only
  // as the trace label, since their debug form also contains the data and is tested separately.
  const char* name;
  // The display text, in which {} marks the place of the carried data. The marker belongs to this
  // table: the test replaces it before comparing, so it is not expected in the text of a finished
  // error.
  const char* text;
};

// Every kind with its number (its position), its debug name and its text.
// The three kinds with data appear here with empty data.
const Row kRows[] = {
      {SctpError::ErrChunkHeaderTooSmall, "ErrChunkHeaderTooSmall", "raw is too small for a SCTP chunk"},
      {SctpError::ErrChunkHeaderNotEnoughSpace, "ErrChunkHeaderNotEnoughSpace", "not enough data left in SCTP packet to satisfy requested length"},
      {SctpError::ErrChunkHeaderPaddingNonZero, "ErrChunkHeaderPaddingNonZero", "chunk PADDING is non-zero at offset"},
      {SctpError::ErrChunkHeaderInvalidLength, "ErrChunkHeaderInvalidLength", "chunk has invalid length"},
      {SctpError::ErrChunkTypeNotAbort, "ErrChunkTypeNotAbort", "ChunkType is not of type ABORT"},
      {SctpError::ErrBuildAbortChunkFailed, "ErrBuildAbortChunkFailed", "failed build Abort Chunk"},
      {SctpError::ErrChunkTypeNotCookieAck, "ErrChunkTypeNotCookieAck", "ChunkType is not of type COOKIEACK"},
      {SctpError::ErrChunkTypeNotCookieEcho, "ErrChunkTypeNotCookieEcho", "ChunkType is not of type COOKIEECHO"},
      {SctpError::ErrChunkTypeNotCt, "ErrChunkTypeNotCt", "ChunkType is not of type ctError"},
      {SctpError::ErrBuildErrorChunkFailed, "ErrBuildErrorChunkFailed", "failed build Error Chunk"},
      {SctpError::ErrMarshalStreamFailed, "ErrMarshalStreamFailed", "failed to marshal stream"},
      {SctpError::ErrChunkTooShort, "ErrChunkTooShort", "chunk too short"},
      {SctpError::ErrChunkTypeNotForwardTsn, "ErrChunkTypeNotForwardTsn", "ChunkType is not of type ForwardTsn"},
      {SctpError::ErrChunkTypeNotHeartbeat, "ErrChunkTypeNotHeartbeat", "ChunkType is not of type HEARTBEAT"},
      {SctpError::ErrChunkTypeNotHeartbeatAck, "ErrChunkTypeNotHeartbeatAck", "ChunkType is not of type HEARTBEATACK"},
      {SctpError::ErrHeartbeatNotLongEnoughInfo, "ErrHeartbeatNotLongEnoughInfo", "heartbeat is not long enough to contain Heartbeat Info"},
      {SctpError::ErrParseParamTypeFailed, "ErrParseParamTypeFailed", "failed to parse param type"},
      {SctpError::ErrHeartbeatParam, "ErrHeartbeatParam", "heartbeat should only have HEARTBEAT param"},
      {SctpError::ErrHeartbeatChunkUnmarshal, "ErrHeartbeatChunkUnmarshal", "failed unmarshalling param in Heartbeat Chunk"},
      {SctpError::ErrUnimplemented, "ErrUnimplemented", "unimplemented"},
      {SctpError::ErrHeartbeatAckParams, "ErrHeartbeatAckParams", "heartbeat Ack must have one param"},
      {SctpError::ErrHeartbeatAckNotHeartbeatInfo, "ErrHeartbeatAckNotHeartbeatInfo", "heartbeat Ack must have one param, and it should be a HeartbeatInfo"},
      {SctpError::ErrHeartbeatAckMarshalParam, "ErrHeartbeatAckMarshalParam", "unable to marshal parameter for Heartbeat Ack"},
      {SctpError::ErrErrorCauseTooSmall, "ErrErrorCauseTooSmall", "raw is too small for error cause"},
      {SctpError::ErrParamTypeUnhandled, "ErrParamTypeUnhandled", "unhandled ParamType: {}"},
      {SctpError::ErrParamTypeUnexpected, "ErrParamTypeUnexpected", "unexpected ParamType"},
      {SctpError::ErrParamHeaderTooShort, "ErrParamHeaderTooShort", "param header too short"},
      {SctpError::ErrParamHeaderSelfReportedLengthShorter, "ErrParamHeaderSelfReportedLengthShorter", "param self reported length is shorter than header length"},
      {SctpError::ErrParamHeaderSelfReportedLengthLonger, "ErrParamHeaderSelfReportedLengthLonger", "param self reported length is longer than header length"},
      {SctpError::ErrParamHeaderParseFailed, "ErrParamHeaderParseFailed", "failed to parse param type"},
      {SctpError::ErrParamPacketTooShort, "ErrParamPacketTooShort", "packet to short"},
      {SctpError::ErrSsnResetRequestParamTooShort, "ErrSsnResetRequestParamTooShort", "outgoing SSN reset request parameter too short"},
      {SctpError::ErrSsnResetRequestParamInvalidLength, "ErrSsnResetRequestParamInvalidLength", "outgoing SSN reset request parameter has an invalid length"},
      {SctpError::ErrReconfigRespParamTooShort, "ErrReconfigRespParamTooShort", "reconfig response parameter too short"},
      {SctpError::ErrSupportedAddressTypesParamInvalidLength, "ErrSupportedAddressTypesParamInvalidLength", "supported address types parameter has an invalid length"},
      {SctpError::ErrInvalidAlgorithmType, "ErrInvalidAlgorithmType", "invalid algorithm type"},
      {SctpError::ErrInitChunkParseParamTypeFailed, "ErrInitChunkParseParamTypeFailed", "failed to parse param type"},
      {SctpError::ErrInitChunkUnmarshalParam, "ErrInitChunkUnmarshalParam", "failed unmarshalling param in Init Chunk"},
      {SctpError::ErrInitAckMarshalParam, "ErrInitAckMarshalParam", "unable to marshal parameter for INIT/INITACK"},
      {SctpError::ErrChunkTypeNotTypeInit, "ErrChunkTypeNotTypeInit", "ChunkType is not of type INIT"},
      {SctpError::ErrChunkValueNotLongEnough, "ErrChunkValueNotLongEnough", "chunk Value isn't long enough for mandatory parameters exp"},
      {SctpError::ErrChunkTypeInitFlagZero, "ErrChunkTypeInitFlagZero", "ChunkType of type INIT flags must be all 0"},
      {SctpError::ErrChunkTypeInitUnmarshalFailed, "ErrChunkTypeInitUnmarshalFailed", "failed to unmarshal INIT body"},
      {SctpError::ErrChunkTypeInitMarshalFailed, "ErrChunkTypeInitMarshalFailed", "failed marshaling INIT common data"},
      {SctpError::ErrChunkTypeInitInitiateTagZero, "ErrChunkTypeInitInitiateTagZero", "ChunkType of type INIT ACK InitiateTag must not be 0"},
      {SctpError::ErrInitInboundStreamRequestZero, "ErrInitInboundStreamRequestZero", "INIT ACK inbound stream request must be > 0"},
      {SctpError::ErrInitOutboundStreamRequestZero, "ErrInitOutboundStreamRequestZero", "INIT ACK outbound stream request must be > 0"},
      {SctpError::ErrInitAdvertisedReceiver1500, "ErrInitAdvertisedReceiver1500", "INIT ACK Advertised Receiver Window Credit (a_rwnd) must be >= 1500"},
      {SctpError::ErrChunkPayloadSmall, "ErrChunkPayloadSmall", "packet is smaller than the header size"},
      {SctpError::ErrChunkTypeNotPayloadData, "ErrChunkTypeNotPayloadData", "ChunkType is not of type PayloadData"},
      {SctpError::ErrChunkTypeNotReconfig, "ErrChunkTypeNotReconfig", "ChunkType is not of type Reconfig"},
      {SctpError::ErrChunkReconfigInvalidParamA, "ErrChunkReconfigInvalidParamA", "ChunkReconfig has invalid ParamA"},
      {SctpError::ErrChunkReconfigInvalidParamCombination, "ErrChunkReconfigInvalidParamCombination", "ChunkReconfig has an unsupported parameter combination"},
      {SctpError::ErrChunkParseParamTypeFailed, "ErrChunkParseParamTypeFailed", "failed to parse param type"},
      {SctpError::ErrChunkMarshalParamAReconfigFailed, "ErrChunkMarshalParamAReconfigFailed", "unable to marshal parameter A for reconfig"},
      {SctpError::ErrChunkMarshalParamBReconfigFailed, "ErrChunkMarshalParamBReconfigFailed", "unable to marshal parameter B for reconfig"},
      {SctpError::ErrChunkTypeNotSack, "ErrChunkTypeNotSack", "ChunkType is not of type SACK"},
      {SctpError::ErrSackSizeNotLargeEnoughInfo, "ErrSackSizeNotLargeEnoughInfo", "SACK Chunk size is not large enough to contain header"},
      {SctpError::ErrInvalidChunkSize, "ErrInvalidChunkSize", "invalid chunk size"},
      {SctpError::ErrChunkTypeNotShutdown, "ErrChunkTypeNotShutdown", "ChunkType is not of type SHUTDOWN"},
      {SctpError::ErrChunkTypeNotShutdownAck, "ErrChunkTypeNotShutdownAck", "ChunkType is not of type SHUTDOWN-ACK"},
      {SctpError::ErrChunkTypeNotShutdownComplete, "ErrChunkTypeNotShutdownComplete", "ChunkType is not of type SHUTDOWN-COMPLETE"},
      {SctpError::ErrPacketRawTooSmall, "ErrPacketRawTooSmall", "raw is smaller than the minimum length for a SCTP packet"},
      {SctpError::ErrParseSctpChunkNotEnoughData, "ErrParseSctpChunkNotEnoughData", "unable to parse SCTP chunk, not enough data for complete header"},
      {SctpError::ErrUnmarshalUnknownChunkType, "ErrUnmarshalUnknownChunkType", "failed to unmarshal, contains unknown chunk type"},
      {SctpError::ErrChecksumMismatch, "ErrChecksumMismatch", "checksum mismatch theirs"},
      {SctpError::ErrUnexpectedChuckPoppedUnordered, "ErrUnexpectedChuckPoppedUnordered", "unexpected chunk popped (unordered)"},
      {SctpError::ErrUnexpectedChuckPoppedOrdered, "ErrUnexpectedChuckPoppedOrdered", "unexpected chunk popped (ordered)"},
      {SctpError::ErrUnexpectedQState, "ErrUnexpectedQState", "unexpected q state (should've been selected)"},
      {SctpError::ErrReceiveBufferExhausted, "ErrReceiveBufferExhausted", "receive buffer exhausted during message reassembly"},
      {SctpError::ErrTryAgain, "ErrTryAgain", "try again"},
      {SctpError::ErrAbortChunk, "ErrAbortChunk", "abort chunk, with following errors: {}"},
      {SctpError::ErrShutdownNonEstablished, "ErrShutdownNonEstablished", "shutdown called in non-Established state"},
      {SctpError::ErrAssociationClosedBeforeConn, "ErrAssociationClosedBeforeConn", "association closed before connecting"},
      {SctpError::ErrAssociationInitFailed, "ErrAssociationInitFailed", "association init failed"},
      {SctpError::ErrAssociationHandshakeClosed, "ErrAssociationHandshakeClosed", "association handshake closed"},
      {SctpError::ErrSilentlyDiscard, "ErrSilentlyDiscard", "silently discard"},
      {SctpError::ErrInitNotStoredToSend, "ErrInitNotStoredToSend", "the init not stored to send"},
      {SctpError::ErrCookieEchoNotStoredToSend, "ErrCookieEchoNotStoredToSend", "cookieEcho not stored to send"},
      {SctpError::ErrSctpPacketSourcePortZero, "ErrSctpPacketSourcePortZero", "sctp packet must not have a source port of 0"},
      {SctpError::ErrSctpPacketDestinationPortZero, "ErrSctpPacketDestinationPortZero", "sctp packet must not have a destination port of 0"},
      {SctpError::ErrInitChunkBundled, "ErrInitChunkBundled", "init chunk must not be bundled with any other chunk"},
      {SctpError::ErrInitChunkVerifyTagNotZero, "ErrInitChunkVerifyTagNotZero", "init chunk expects a verification tag of 0 on the packet when out-of-the-blue"},
      {SctpError::ErrHandleInitState, "ErrHandleInitState", "todo: handle Init when in state"},
      {SctpError::ErrInitAckNoCookie, "ErrInitAckNoCookie", "no cookie in InitAck"},
      {SctpError::ErrStreamAlreadyExist, "ErrStreamAlreadyExist", "there already exists a stream with identifier"},
      {SctpError::ErrStreamResetPending, "ErrStreamResetPending", "stream ID has a pending RE-CONFIG and cannot be reused yet"},
      {SctpError::ErrStreamCreateFailed, "ErrStreamCreateFailed", "Failed to create a stream with identifier"},
      {SctpError::ErrInflightQueueTsnPop, "ErrInflightQueueTsnPop", "unable to be popped from inflight queue TSN"},
      {SctpError::ErrTsnRequestNotExist, "ErrTsnRequestNotExist", "requested non-existent TSN"},
      {SctpError::ErrResetPacketInStateNotExist, "ErrResetPacketInStateNotExist", "sending reset packet in non-Established state"},
      {SctpError::ErrParameterType, "ErrParameterType", "unexpected parameter type"},
      {SctpError::ErrPayloadDataStateNotExist, "ErrPayloadDataStateNotExist", "sending payload data in non-Established state"},
      {SctpError::ErrChunkTypeUnhandled, "ErrChunkTypeUnhandled", "unhandled chunk type"},
      {SctpError::ErrHandshakeInitAck, "ErrHandshakeInitAck", "handshake failed (INIT ACK)"},
      {SctpError::ErrHandshakeCookieEcho, "ErrHandshakeCookieEcho", "handshake failed (COOKIE ECHO)"},
      {SctpError::ErrOutboundPacketTooLarge, "ErrOutboundPacketTooLarge", "outbound packet larger than maximum message size"},
      {SctpError::ErrInboundPacketTooLarge, "ErrInboundPacketTooLarge", "inbound packet larger than maximum message size"},
      {SctpError::ErrStreamClosed, "ErrStreamClosed", "Stream closed"},
      {SctpError::ErrStreamNotExisted, "ErrStreamNotExisted", "Stream not existed"},
      {SctpError::ErrShortBuffer, "ErrShortBuffer", "Short buffer to be filled"},
      {SctpError::ErrEof, "ErrEof", "Io EOF"},
      {SctpError::ErrInvalidSystemTime, "ErrInvalidSystemTime", "Invalid SystemTime"},
      {SctpError::ErrNetConnRead, "ErrNetConnRead", "Net Conn read error"},
      {SctpError::ErrMaxDataChannelID, "ErrMaxDataChannelID", "Max Data Channel ID"},
      {SctpError::Other, "Other", "{}"},
};

TEST(SctpError, EveryKindHasItsNumberNameAndText) {
  // The count is written by hand, so adding or removing a row means changing this number too. It
  // is fatal because a table of the wrong size would make the position checks below fail in long
  // runs that hide the cause.
  ASSERT_EQ(std::size(kRows), 106u);
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& row = kRows[i];
    // Names the row in the output of any failure below, which would otherwise show only numbers or
    // texts from somewhere in a long loop.
    SCOPED_TRACE(row.name);
    // Numbering starts at 0 and has no gaps: ErrChunkHeaderTooSmall is 0, and Other, the last of
    // the 106 rows, is 105. Moving a kind changes its number even when its name and text stay the
    // same.
    EXPECT_EQ(static_cast<size_t>(row.kind), i);
    // A copy is needed because the branches for kinds with data replace the marker in place, while
    // the table itself is constant.
    std::string text = row.text;
    if (row.kind == SctpError::ErrParamTypeUnhandled) {
      // The two characters of {} are replaced by 7, giving "unhandled ParamType: 7". If the marker
      // were missing from the row, find would return npos and replace would throw, so the test
      // would fail rather than compare an unfilled text.
      EXPECT_EQ(SctpError::param_type_unhandled(7).to_string(), text.replace(text.find("{}"), 2, "7"));
    } else if (row.kind == SctpError::ErrAbortChunk) {
      // The same replacement with a string: the row ends in the marker, so the expected text is
      // "abort chunk, with following errors: x".
      EXPECT_EQ(SctpError::abort_chunk("x").to_string(), text.replace(text.find("{}"), 2, "x"));
    } else if (row.kind == SctpError::Other) {
      // The row's text is nothing but the marker, so the message itself is the entire text, with
      // no prefix. It is therefore compared directly with the argument.
      EXPECT_EQ(SctpError::other("x").to_string(), "x");
    } else {
      // Kinds without data are built from the kind alone, and both forms must match the row
      // exactly. The display text need not be unique, as several rows share one, but the debug
      // form is the bare name of the kind.
      EXPECT_EQ(SctpError(row.kind).to_string(), text);
      EXPECT_EQ(SctpError(row.kind).debug_string(), row.name);
    }
  }
}

// Covers the debug forms that the table test leaves out. The display text takes the data as it is,
// while the debug form wraps it: a named field for the parameter type, a quoted string for the
// other two kinds.
TEST(SctpError, CarriedDataFillsTextAndDebugForms) {
  struct Case {
    SctpError error;
    std::string text;
    std::string debug;
  };
  // 65535 is the largest 16-bit parameter type and must be printed unsigned. Empty strings are
  // valid data: the abort text then ends with the space after its colon, and the debug form still
  // shows a pair of quotes. In the last row the display text keeps the real quotes and line break,
  // while the debug form writes them as backslash escapes, so it stays on one line.
  const Case cases[] = {
      {SctpError::param_type_unhandled(13), "unhandled ParamType: 13", "ErrParamTypeUnhandled { typ: 13 }"},
      {SctpError::param_type_unhandled(65535), "unhandled ParamType: 65535", "ErrParamTypeUnhandled { typ: 65535 }"},
      {SctpError::abort_chunk(""), "abort chunk, with following errors: ", "ErrAbortChunk(\"\")"},
      {SctpError::abort_chunk("(Out Of Resource)(Protocol Violation)"),
       "abort chunk, with following errors: (Out Of Resource)(Protocol Violation)",
       "ErrAbortChunk(\"(Out Of Resource)(Protocol Violation)\")"},
      {SctpError::other(""), "", "Other(\"\")"},
      {SctpError::other("say \"hi\"\n"), "say \"hi\"\n", "Other(\"say \\\"hi\\\"\\n\")"},
  };
  // Each error is built once in the table and asked for both forms, so neither call may depend on
  // the other or change the error, which is constant here.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

// Equality must follow the kind, not the message. If texts were compared, a test expecting one of
// these four errors would also pass when another one was returned.
TEST(SctpError, KindsThatShareATextStayDistinct) {
  // The kinds turn into SctpError objects here without an explicit constructor call, which is also
  // what lets kinds be used as plain initial values elsewhere. A kind added with this same text
  // belongs in this list.
  const SctpError same_text[] = {SctpError::ErrParseParamTypeFailed, SctpError::ErrParamHeaderParseFailed,
                                 SctpError::ErrInitChunkParseParamTypeFailed, SctpError::ErrChunkParseParamTypeFailed};
  for (size_t i = 0; i < std::size(same_text); ++i) {
    // Proves the premise for each entry first: if one text were changed, the comparisons below
    // would still pass but would no longer show anything about shared texts.
    EXPECT_EQ(same_text[i].to_string(), "failed to parse param type");
    // Starting at i + 1 visits each pair once and never compares an entry with itself: four
    // entries give 3 + 2 + 1 = 6 pairs.
    for (size_t j = i + 1; j < std::size(same_text); ++j) {
      EXPECT_NE(same_text[i], same_text[j]);
      // The debug form is the one that tells these errors apart in a log, since their display text
      // cannot.
      EXPECT_NE(same_text[i].debug_string(), same_text[j].debug_string());
    }
  }
  // Carried data takes part in equality as well: the kind is the same on both sides and only the
  // parameter type differs. Tests that expect an unhandled type 5 rely on this, because otherwise
  // any unhandled type would satisfy them.
  EXPECT_NE(SctpError::param_type_unhandled(1), SctpError::param_type_unhandled(2));
}

}  // namespace
}  // namespace telvo::sctp
