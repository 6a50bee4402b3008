/*
 * Converts between hex text and bytes so that tests can write inputs and expected results as
 * readable strings.
 */
#pragma once
// Hex fixtures for the crypto tests; blanks in a hex text are ignored.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace telvo::dtls::test {

inline std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Setting bit 0x20 folds upper case to lower: 'A' and 'a' both give 10.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  // An unpaired last digit is dropped: "abc" gives only 0xab.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  }
  return out;
}

inline std::string tohex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Borrows the text without copying, so it must outlive the span.
inline std::span<const uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace telvo::dtls::test
