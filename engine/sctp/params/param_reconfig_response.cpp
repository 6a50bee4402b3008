/*
 * Decodes a reset response and gives its result code two texts, a readable one and the
 * enumerator's name. Both come from one table indexed by the enum value, which is also the wire
 * number.
 */
#include "engine/sctp/params/param_reconfig_response.h"

#include <array>
#include <string_view>

#include "engine/common/byte_reader.h"
#include "engine/common/text.h"

namespace telvo::sctp {
namespace {

struct Names {
  std::string_view debug;
  std::string_view text;
};

// Entries must stay in the order of ReconfigResult, since the lookups below index by its value
// without a bounds check.
constexpr std::array<Names, 8> kNames = {{
    {"SuccessNop", "0: Success - Nothing to do"},
    {"SuccessPerformed", "1: Success - Performed"},
    {"Denied", "2: Denied"},
    {"ErrorWrongSsn", "3: Error - Wrong SSN"},
    {"ErrorRequestAlreadyInProgress", "4: Error - Request already in progress"},
    {"ErrorBadSequenceNumber", "5: Error - Bad Sequence Number"},
    {"InProgress", "6: In progress"},
    {"Unknown", "Unknown ReconfigResult"},
}};

}  // namespace

std::string to_string(ReconfigResult result) { return std::string(kNames[static_cast<size_t>(result)].text); }
std::string debug_string(ReconfigResult result) { return std::string(kNames[static_cast<size_t>(result)].debug); }

SctpResult<ParamReconfigResponse> ParamReconfigResponse::unmarshal_value(const SharedBytes& value) {
  if (value.size() < 8) return fail(SctpError::ErrReconfigRespParamTooShort);
  ByteReader r(value);
  const uint32_t sequence = *r.u32();
  const uint32_t number = *r.u32();
  // Compared at full width before the cast to the 8-bit enum; otherwise 256 would turn into 0,
  // SuccessNop. A 6 stays InProgress, while 9 becomes Unknown and would be written back as 7.
  const auto result = number < static_cast<uint32_t>(ReconfigResult::Unknown) ? static_cast<ReconfigResult>(number)
                                                                              : ReconfigResult::Unknown;
  return ParamReconfigResponse(sequence, result);
}

std::string ParamReconfigResponse::to_string() const {
  // The sctp:: prefix is needed because the member to_string hides the free function.
  return format("{} {} {}", header().to_string(), reconfig_response_sequence_number, sctp::to_string(result));
}

std::string ParamReconfigResponse::debug_string() const {
  return format("ParamReconfigResponse { reconfig_response_sequence_number: {}, result: {} }",
                reconfig_response_sequence_number, sctp::debug_string(result));
}

}  // namespace telvo::sctp
