/*
 * Decodes and validates UTF-8 one character at a time. The lead byte fixes the length and the
 * smallest code point allowed for it, the continuation bytes add six bits each, and the range is
 * judged once the value is complete.
 */
#include "engine/common/utf8.h"

namespace telvo {

std::optional<Utf8Char> utf8_decode(std::string_view text, size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[offset + i]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return Utf8Char{b0, 1};
  size_t length;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // Stray continuation bytes and lead bytes from 0xF8 up end here.
    return std::nullopt;
  }
  // The offset is known to be below the size, so this subtraction cannot wrap.
  if (text.size() - offset < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t b = byte(i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum gives each character a single spelling: C0 AF would decode to 0x2F, below 0x80,
  // and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{cp, length};
}

bool utf8_valid(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Protocol text is nearly all ASCII: step over it without decoding.
    if (static_cast<uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto c = utf8_decode(text, i);
    if (!c) return false;
    i += c->length;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace telvo
