#pragma once
// Outgoing SSN Reset Request (RFC 6525 section 4.1): asks the peer to reset
// the listed incoming streams once it has received up to `sender_last_tsn`.
#include <vector>

#include "engine/sctp/params/param.h"

namespace telvo::sctp {

struct ParamOutgoingResetRequest final : ParamBase<ParamOutgoingResetRequest> {
  uint32_t reconfig_request_sequence_number = 0;
  uint32_t reconfig_response_sequence_number = 0;
  uint32_t sender_last_tsn = 0;
  std::vector<uint16_t> stream_identifiers;  // empty means every stream

  // Fails on a value below 12 bytes or of odd length.
  static SctpResult<ParamOutgoingResetRequest> unmarshal_value(const SharedBytes& value);

  ParamType type() const override { return ParamType::OutSsnResetReq; }
  size_t value_length() const override { return 12 + 2 * stream_identifiers.size(); }
  std::string to_string() const override;
  std::string debug_string() const override;

 protected:
  void write_value(ByteWriter& w) const override;
};

}  // namespace telvo::sctp
