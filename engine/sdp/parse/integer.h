#pragma once
// The standard conversion of a collected text to an unsigned integer, with
// the fixed texts that the SDP grammar puts into its messages.
#include <concepts>
#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/common/fatal.h"

namespace telvo::sdp {

// Why a text is no number of the wanted type.
enum class IntegerError : uint8_t { Empty, InvalidDigit, TooLarge, Zero };

// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number would be zero for
// non-zero type".
std::string_view integer_error_text(IntegerError error);

// Lets a conversion failure fill a message of the reporting pass.
inline std::string_view failure_text(IntegerError error) { return integer_error_text(error); }

namespace detail {

template <std::unsigned_integral U, unsigned kBase>
std::expected<U, IntegerError> parse_unsigned_in(std::string_view text) {
  if (text.empty()) return std::unexpected(IntegerError::Empty);
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) return std::unexpected(IntegerError::InvalidDigit);
  }
  U value = 0;
  for (const char ch : text) {
    unsigned digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<unsigned>(ch - '0');
    } else if (ch >= 'a' && ch <= 'z') {
      digit = static_cast<unsigned>(ch - 'a') + 10;
    } else if (ch >= 'A' && ch <= 'Z') {
      digit = static_cast<unsigned>(ch - 'A') + 10;
    } else {
      return std::unexpected(IntegerError::InvalidDigit);
    }
    if (digit >= kBase) return std::unexpected(IntegerError::InvalidDigit);
    // value * base + digit > max, without a division per digit.
    if (__builtin_mul_overflow(value, kBase, &value) || __builtin_add_overflow(value, digit, &value)) {
      return std::unexpected(IntegerError::TooLarge);
    }
  }
  return value;
}

}  // namespace detail

// Converts `text` in `base` (10 or 16) to U: an optional leading '+', then
// digits of the base only (either letter case), leading zeros allowed. The
// digits are read left to right and the first fault decides: an invalid
// digit, or a value that no longer fits. Each base is its own loop, whose
// step per digit is a multiplication by a known number.
template <std::unsigned_integral U>
std::expected<U, IntegerError> parse_unsigned(std::string_view text, unsigned base = 10) {
  fatal_unless(base == 10 || base == 16, "numbers are read in base 10 or 16");
  return base == 16 ? detail::parse_unsigned_in<U, 16>(text) : detail::parse_unsigned_in<U, 10>(text);
}

// As parse_unsigned, and refuses 0 (for the non-zero number types).
template <std::unsigned_integral U>
std::expected<U, IntegerError> parse_nonzero(std::string_view text) {
  auto value = parse_unsigned<U>(text);
  if (value && *value == 0) return std::unexpected(IntegerError::Zero);
  return value;
}

}  // namespace telvo::sdp
