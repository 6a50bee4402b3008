#pragma once
// Byte fixtures written as hex text, for the SCTP codec tests.
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/common/shared_bytes.h"

namespace telvo::sctp::testing {

// "13 88 0b" -> {0x13, 0x88, 0x0b}; blanks are ignored.
inline std::vector<uint8_t> hex(std::string_view text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline SharedBytes shared_hex(std::string_view text) { return SharedBytes(hex(text)); }

inline std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace telvo::sctp::testing
