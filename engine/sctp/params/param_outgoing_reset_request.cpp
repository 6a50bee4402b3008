/*
 * Decodes, encodes and prints a stream reset request: three 32-bit numbers, then 16-bit stream
 * identifiers up to the end of the value. The identifier count is not stored but follows from the
 * value's length.
 */
#include "engine/sctp/params/param_outgoing_reset_request.h"

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"
#include "engine/sctp/debug_text.h"

namespace telvo::sctp {

SctpResult<ParamOutgoingResetRequest> ParamOutgoingResetRequest::unmarshal_value(const SharedBytes& value) {
  // Guarantees the three 32-bit reads below, which are dereferenced unchecked. It runs before the
  // parity test, so 11 bytes count as too short, not as an invalid length.
  if (value.size() < 12) return fail(SctpError::ErrSsnResetRequestParamTooShort);
  if (value.size() % 2 != 0) return fail(SctpError::ErrSsnResetRequestParamInvalidLength);
  ParamOutgoingResetRequest out;
  ByteReader r(value);
  out.reconfig_request_sequence_number = *r.u32();
  out.reconfig_response_sequence_number = *r.u32();
  out.sender_last_tsn = *r.u32();
  // A 16-byte value leaves 4 bytes, so 2 identifiers; a 12-byte one leaves the list empty.
  out.stream_identifiers.reserve(r.remaining() / 2);
  while (auto id = r.u16()) out.stream_identifiers.push_back(*id);
  return out;
}

// Field order must match unmarshal_value.
void ParamOutgoingResetRequest::write_value(ByteWriter& w) const {
  w.u32(reconfig_request_sequence_number);
  w.u32(reconfig_response_sequence_number);
  w.u32(sender_last_tsn);
  for (uint16_t id : stream_identifiers) w.u16(id);
}

std::string ParamOutgoingResetRequest::to_string() const {
  return format("{} {} {} {} {}", header().to_string(), reconfig_request_sequence_number,
                reconfig_response_sequence_number, sender_last_tsn, bracketed_list(stream_identifiers));
}

std::string ParamOutgoingResetRequest::debug_string() const {
  return format(
      "ParamOutgoingResetRequest { reconfig_request_sequence_number: {}, reconfig_response_sequence_number: {}, "
      "sender_last_tsn: {}, stream_identifiers: {} }",
      reconfig_request_sequence_number, reconfig_response_sequence_number, sender_last_tsn,
      bracketed_list(stream_identifiers));
}

}  // namespace telvo::sctp
