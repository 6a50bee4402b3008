#pragma once
// Re-configuration Response (RFC 6525 section 4.4): the answer to a stream
// reset request. The optional next-TSN fields are ignored on input.
#include "engine/sctp/params/param.h"

namespace telvo::sctp {

// RFC 6525 result codes; the wire number is the position, 7 and up `Unknown`.
enum class ReconfigResult : uint8_t {
  SuccessNop,
  SuccessPerformed,
  Denied,
  ErrorWrongSsn,
  ErrorRequestAlreadyInProgress,
  ErrorBadSequenceNumber,
  InProgress,
  Unknown,
};

std::string to_string(ReconfigResult result);
std::string debug_string(ReconfigResult result);

struct ParamReconfigResponse final : ParamBase<ParamReconfigResponse> {
  uint32_t reconfig_response_sequence_number = 0;
  ReconfigResult result = ReconfigResult::SuccessNop;

  ParamReconfigResponse() = default;
  ParamReconfigResponse(uint32_t sequence, ReconfigResult r) : reconfig_response_sequence_number(sequence), result(r) {}
  // Fails on a value below 8 bytes; bytes after the first 8 are not kept.
  static SctpResult<ParamReconfigResponse> unmarshal_value(const SharedBytes& value);

  ParamType type() const override { return ParamType::ReconfigResp; }
  size_t value_length() const override { return 8; }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override {
    w.u32(reconfig_response_sequence_number);
    w.u32(static_cast<uint32_t>(result));
  }
};

}  // namespace telvo::sctp
