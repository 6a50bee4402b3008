#pragma once
// Error causes of ABORT and ERROR chunks (RFC 4960 section 3.3.10): a code,
// then a 16-bit length counting the 4-byte header and the cause-specific
// bytes. Causes are never padded, inside a chunk or between each other.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/common/shared_bytes.h"
#include "engine/sctp/error.h"

namespace telvo::sctp {

// A cause code; any 16-bit value can be held.
struct ErrorCauseCode {
  uint16_t value = 0;

  static constexpr uint16_t kOutOfResource = 4;
  static constexpr uint16_t kUserInitiatedAbort = 12;
  static constexpr uint16_t kProtocolViolation = 13;

  // The RFC 4960 name for codes 1 to 13, else "Unknown CauseCode: N".
  std::string to_string() const;
  // "ErrorCauseCode(N)".
  std::string debug_string() const;

  friend bool operator==(const ErrorCauseCode&, const ErrorCauseCode&) = default;
};

// One cause. `raw` is kept as received (a slice of the datagram) and never
// interpreted.
struct ErrorCause {
  ErrorCauseCode code;
  SharedBytes raw;

  // Decodes the cause at the start of `view`; bytes after its own length are
  // left alone. Fails with `ErrErrorCauseTooSmall`.
  static SctpResult<ErrorCause> unmarshal(const SharedBytes& view);
  // Number of bytes on the wire: 4 + raw.
  size_t length() const { return 4 + raw.size(); }
  // Appends code, length and raw.
  void marshal_to(std::vector<uint8_t>& out) const;
  // The encoding in a new buffer of exactly length() bytes.
  std::vector<uint8_t> marshal() const;
  // The code's text form; `raw` is not shown.
  std::string to_string() const { return code.to_string(); }
  std::string debug_string() const;

  friend bool operator==(const ErrorCause&, const ErrorCause&) = default;
};

// The causes of an ABORT or ERROR chunk value, back to back without padding.
// A value below 4 bytes holds none; 1 to 3 bytes left at the end are ignored.
using ErrorCauseList = std::vector<ErrorCause>;
SctpResult<ErrorCauseList> unmarshal_error_causes(const SharedBytes& value);
// Sum of the causes' lengths: the value length of their chunk.
size_t error_causes_length(const ErrorCauseList& causes);
// `head`, then for each cause a newline, " - " and its text form.
std::string error_causes_text(const std::string& head, const ErrorCauseList& causes);
// "[ErrorCause { .. }, ...]".
std::string error_causes_debug(const ErrorCauseList& causes);

}  // namespace telvo::sctp
