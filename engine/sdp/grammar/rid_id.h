#pragma once
// The rid identifier of the a=rid and a=simulcast lines (RFC 8851 section
// 10): one or more alphanumeric characters, ASCII letters and digits or any
// character above U+007F that is Alphabetic or of a number category. Kept as
// written, of any length.
#include <string_view>

#include "engine/sdp/parse/blocks.h"

namespace telvo::sdp {

// Whether a character above U+007F is Alphabetic or of category Nd, Nl or
// No, from the table generated under grammar/tables/.
bool is_unicode_alphanumeric(char32_t c);

struct RidIdClass {
  static bool contains(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return is_unicode_alphanumeric(c);
  }
};

// The identifier as a view into the text; it fails empty at a character it
// cannot hold and never commits.
using RidId = ClassRun<RidIdClass>;
constexpr RidId rid_id() { return {}; }

}  // namespace telvo::sdp
