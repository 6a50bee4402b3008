/*
 * Decodes, encodes and prints error causes. unmarshal_error_causes steps through a chunk value,
 * letting ErrorCause::unmarshal decode one cause at each offset and moving on by that cause's
 * length(). Encoding goes through marshal_to, which appends to the caller's buffer; marshal
 * supplies a new one.
 */
#include "engine/sctp/packet/error_cause.h"

#include <array>
#include <string_view>

#include "engine/common/byte_reader.h"
#include "engine/common/byte_writer.h"
#include "engine/sctp/debug_text.h"

namespace telvo::sctp {
namespace {

// Indexed directly by cause code, so the order matters; slot 0 is a filler that to_string skips.
constexpr std::array<std::string_view, 14> kTexts = {
    "",
    "Invalid Stream Identifier",
    "Missing Mandatory Parameter",
    "Stale Cookie Error",
    "Out Of Resource",
    "Unresolvable IP",
    "Unrecognized Chunk Type",
    "Invalid Mandatory Parameter",
    "Unrecognized Parameters",
    "No User Data",
    "Cookie Received While Shutting Down",
    "Restart Of An Association With New Addresses",
    "User Initiated Abort",
    "Protocol Violation",
};

}  // namespace

std::string ErrorCauseCode::to_string() const {
  if (value >= 1 && value < kTexts.size()) return std::string(kTexts[value]);
  return "Unknown CauseCode: " + std::to_string(value);
}

std::string ErrorCauseCode::debug_string() const { return "ErrorCauseCode(" + std::to_string(value) + ")"; }

SctpResult<ErrorCause> ErrorCause::unmarshal(const SharedBytes& view) {
  ByteReader r(view);
  const auto code = r.u16();
  const auto length = r.u16();
  // A view too short for the code is also too short for the length, so testing length covers both
  // reads.
  if (!length || *length < 4 || *length > view.size()) return fail(SctpError::ErrErrorCauseTooSmall);
  return ErrorCause{ErrorCauseCode{*code}, view.slice(4, *length - 4u)};
}

void ErrorCause::marshal_to(std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  w.u16(code.value);
  w.u16(static_cast<uint16_t>(length()));
  w.bytes(raw);
}

std::vector<uint8_t> ErrorCause::marshal() const {
  std::vector<uint8_t> out;
  out.reserve(length());
  marshal_to(out);
  return out;
}

std::string ErrorCause::debug_string() const {
  return "ErrorCause { code: " + code.debug_string() + ", raw: " + byte_string(raw) + " }";
}

SctpResult<ErrorCauseList> unmarshal_error_causes(const SharedBytes& value) {
  ErrorCauseList out;
  size_t offset = 0;
  // Every decoded cause is at least 4 bytes long, so offset always advances. With a cause of
  // length 8 in a 10-byte value, the loop ends at offset 8, since 12 exceeds 10.
  while (offset + 4 <= value.size()) {
    // The slice runs to the end of the value, so a cause's length is checked against what remains
    // there.
    auto cause = ErrorCause::unmarshal(value.slice(offset, value.size() - offset));
    // One malformed cause fails the whole list; those already decoded are dropped.
    if (!cause) return std::unexpected(cause.error());
    offset += cause->length();
    out.push_back(std::move(*cause));
  }
  return out;
}

size_t error_causes_length(const ErrorCauseList& causes) {
  size_t total = 0;
  for (const auto& c : causes) total += c.length();
  return total;
}

std::string error_causes_text(const std::string& head, const ErrorCauseList& causes) {
  std::string out = head;
  for (const auto& c : causes) out += "\n - " + c.to_string();
  return out;
}

std::string error_causes_debug(const ErrorCauseList& causes) {
  std::string out = "[";
  for (size_t i = 0; i < causes.size(); ++i) {
    if (i) out += ", ";
    out += causes[i].debug_string();
  }
  return out + "]";
}

}  // namespace telvo::sctp
