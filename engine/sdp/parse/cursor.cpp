#include "engine/sdp/parse/cursor.h"

#include <cstdint>
#include <cstring>

#include "engine/common/utf8.h"

namespace telvo::sdp {
namespace {

bool is_ascii(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 32 <= text.size(); i += 32) {
    uint64_t words[4];
    std::memcpy(words, text.data() + i, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) return false;
  }
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<Cursor> Cursor::over(std::string_view text) {
  // SDP is almost always ASCII: only a text with a byte above 0x7F needs the
  // full check.
  if (!is_ascii(text) && !utf8_valid(text)) return std::nullopt;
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
