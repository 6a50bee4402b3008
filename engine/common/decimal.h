#pragma once
// The one decimal conversion of unsigned numbers read from text (candidate
// lines, SDP numbers): an optional leading '+', then ASCII digits only, leading
// zeros allowed. Its failure texts are the ones the page sees in parse errors.
#include <concepts>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <limits>
#include <string_view>

namespace telvo {

// Why a decimal conversion failed.
enum class NumberError : uint8_t { Empty, InvalidDigit, TooLarge };

// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::string_view to_string(NumberError error);
std::ostream& operator<<(std::ostream& out, NumberError error);

// Converts `text` to a number no larger than `max`. Characters are taken left
// to right and the first problem decides (a non-digit before an overflow at
// the same character).
std::expected<uint64_t, NumberError> parse_decimal_up_to(std::string_view text, uint64_t max);

// `parse_decimal_up_to` for the full range of `T`.
template <std::unsigned_integral T>
std::expected<T, NumberError> parse_decimal(std::string_view text) {
  auto value = parse_decimal_up_to(text, std::numeric_limits<T>::max());
  if (!value) return std::unexpected(value.error());
  return static_cast<T>(*value);
}

}  // namespace telvo
