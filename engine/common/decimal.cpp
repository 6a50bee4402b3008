/*
 * Converts unsigned decimal text in one left-to-right pass that stops at the first problem, and
 * maps each failure to a fixed text.
 */
#include "engine/common/decimal.h"

#include <ostream>

namespace telvo {

std::string_view to_string(NumberError error) {
  switch (error) {
    case NumberError::Empty: return "cannot parse integer from empty string";
    case NumberError::InvalidDigit: return "invalid digit found in string";
    case NumberError::TooLarge: return "number too large to fit in target type";
  }
  return "invalid digit found in string";
}

std::ostream& operator<<(std::ostream& out, NumberError error) { return out << to_string(error); }

std::expected<uint64_t, NumberError> parse_decimal_up_to(std::string_view text, uint64_t max) {
  if (text.empty()) return std::unexpected(NumberError::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" counts as a bad digit, not as empty text.
    if (text.empty()) return std::unexpected(NumberError::InvalidDigit);
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(NumberError::InvalidDigit);
    auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying: with max 255 and value 25, digit 5 passes (250 / 10 = 25) but 6
    // fails (249 / 10 = 24).
    if (value > (max - digit) / 10) return std::unexpected(NumberError::TooLarge);
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace telvo
