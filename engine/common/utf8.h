#pragma once
// UTF-8 stepping shared by every text reader of the engine.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace telvo {

// One decoded character: its code point and how many bytes it took.
struct Utf8Char {
  char32_t code_point;
  size_t length;
};

// Decodes the character that starts at `offset`; none for a malformed or
// cut-off sequence (overlong forms, surrogates and values above U+10FFFF are
// malformed). Never reads past the end of `text`.
std::optional<Utf8Char> utf8_decode(std::string_view text, size_t offset);

// Whether the whole text is well-formed UTF-8.
bool utf8_valid(std::string_view text);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

}  // namespace telvo
