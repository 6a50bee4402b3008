#pragma once
// Text helpers shared by the diagnostic forms of SCTP records. Nothing parses
// these forms; they only have to be unambiguous for a reader.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace telvo::sctp {

// Bytes as b"..." : \n \r \t \0 \" \\ escaped, printable ASCII as is, every
// other byte as \xNN with lower-case hex digits.
std::string byte_string(std::span<const uint8_t> bytes);

// Text in double quotes with the same escapes, for the debug forms of errors.
std::string quoted_text(std::string_view text);

// Numbers joined by ", " inside square brackets: "[1, 2]", "[]" when empty.
template <class Range>
std::string bracketed_list(const Range& numbers) {
  std::string out = "[";
  bool first = true;
  for (const auto& n : numbers) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(n);
  }
  return out + "]";
}

}  // namespace telvo::sctp
