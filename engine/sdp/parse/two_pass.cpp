/*
 * Finds where decoding stops by stepping over whole characters; if all of them decode, the offset
 * is the text's size.
 */
#include "engine/sdp/parse/two_pass.h"

#include "engine/common/utf8.h"

namespace telvo::sdp {

GrammarErrors invalid_utf8_errors(std::string_view text) {
  size_t offset = 0;
  while (offset < text.size()) {
    const auto c = utf8_decode(text, offset);
    if (!c) break;
    offset += c->length;
  }
  GrammarErrors errors(Position{offset});
  errors.message("invalid UTF-8");
  return errors;
}

}  // namespace telvo::sdp
