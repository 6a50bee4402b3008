#include "engine/sdp/parse/cursor.h"

#include "engine/common/utf8.h"

namespace telvo::sdp {

std::optional<Cursor> Cursor::over(std::string_view text) {
  if (!utf8_valid(text)) return std::nullopt;
  return Cursor(text);
}

char32_t Cursor::decode_multibyte(size_t* length) const {
  const auto decoded = utf8_decode(text_, offset_);
  // The text was validated when the cursor was made and the cursor only
  // stops on character boundaries.
  fatal_unless(decoded.has_value(), "grammar cursor off a character boundary");
  *length = decoded->length;
  return decoded->code_point;
}

}  // namespace telvo::sdp
