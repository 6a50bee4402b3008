/*
 * Turns raw bytes or text into quoted, printable ASCII for debug output; both public functions
 * pass each byte through one escaping routine and differ in the opening prefix.
 */
#include "engine/sctp/debug_text.h"

namespace telvo::sctp {
namespace {

void append_escaped(std::string& out, uint8_t b) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (b) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (b >= 0x20 && b <= 0x7E) {
    out += static_cast<char>(b);
  } else {
    out += "\\x";
    // High digit first, so 0x1B gives `\x1b`. A multi-byte UTF-8 character comes out as several
    // such escapes.
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
}

}  // namespace

std::string byte_string(std::span<const uint8_t> bytes) {
  std::string out = "b\"";
  for (uint8_t b : bytes) append_escaped(out, b);
  return out + "\"";
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) append_escaped(out, static_cast<uint8_t>(c));
  return out + "\"";
}

}  // namespace telvo::sctp
