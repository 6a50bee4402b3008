#pragma once
// The payload-type number of the RTP attribute lines (rtpmap, rtcp-fb, fmtp
// and the "pt=" list of a=rid): a decimal token converted to a byte and
// refused above 127 (RFC 3550 section 5.1 leaves payload types 7 bits).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/common/ids.h"
#include "engine/common/text.h"
#include "engine/sdp/parse/blocks.h"

namespace telvo::sdp {

// Why a token is no payload type: it is no byte, or a byte above 127.
struct PayloadTypeError {
  IntegerError integer = IntegerError::InvalidDigit;
  uint8_t out_of_range = 0;  // the converted value when the integer converted
  bool converted = false;
};
inline std::string failure_text(PayloadTypeError error) {
  if (!error.converted) return std::string(integer_error_text(error.integer));
  return format("payload type out of range (0-127): {}", static_cast<unsigned>(error.out_of_range));
}

// A collected text to a `Pt`; the message prints the converted number, not
// the text as written ("+0200" reports 200).
struct ToPayloadType {
  std::expected<Pt, PayloadTypeError> operator()(std::string_view text) const {
    const auto value = parse_unsigned<uint8_t>(text);
    if (!value) return std::unexpected(PayloadTypeError{value.error(), 0, false});
    if (*value > 127) return std::unexpected(PayloadTypeError{IntegerError::InvalidDigit, *value, true});
    return Pt{*value};
  }
};

// The payload type as a non-space token: it ends only at a space, CR or LF,
// so "96," or "96\t" is one token that does not convert.
constexpr auto payload_type() { return convert(non_space_token(), ToPayloadType{}); }
using PayloadType = decltype(payload_type());

}  // namespace telvo::sdp
