#include "engine/sdp/parse/cursor.h"

#include "engine/common/fatal.h"
#include "engine/common/utf8.h"

namespace telvo::sdp {

std::optional<Cursor> Cursor::over(std::string_view text) {
  if (!utf8_valid(text)) return std::nullopt;
  return Cursor(text);
}

void Cursor::rewind(Position to) {
  fatal_unless(to.offset <= text_.size(), "grammar cursor rewound past the end of the text");
  offset_ = to.offset;
}

std::optional<char32_t> Cursor::decode_multibyte(size_t* length) const {
  const auto decoded = utf8_decode(text_, offset_);
  // The text was validated when the cursor was made and the cursor only
  // stops on character boundaries.
  fatal_unless(decoded.has_value(), "grammar cursor off a character boundary");
  *length = decoded->length;
  return decoded->code_point;
}

std::string_view Cursor::slice(Position from, Position to) const {
  fatal_unless(from <= to && to.offset <= text_.size(), "grammar slice out of order");
  return text_.substr(from.offset, to.offset - from.offset);
}

}  // namespace telvo::sdp
