/*
 * Turns a parse failure record into readable lines for a log or an error message. The report is
 * built in two walks over the record's items: the first writes the unexpected ones and gathers the
 * expected ones, the second appends the messages, so the order of the output does not depend on
 * the order of the items.
 */
#include "engine/sdp/parse/report.h"

#include <cstdio>
#include <vector>

namespace telvo::sdp {
namespace {

// The lead byte carries the top bits and each later byte six more: U+20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_detail(std::string& out, const ErrorItem& item) {
  if (item.is_char()) {
    out += '`';
    append_utf8(out, item.as_char());
    out += '`';
  } else {
    out += item.text();
  }
}

}  // namespace

std::string format_report_position(Position position) {
  // Room for "0x", two digits per byte of size_t and the closing NUL: 19 chars when size_t has 8
  // bytes.
  char hex[2 + 2 * sizeof(size_t) + 1];
  std::snprintf(hex, sizeof hex, "0x%zx", position.offset);
  return std::string("offset(") + hex + ")";
}

std::string format_parse_report(const GrammarErrors& errors) {
  std::string out = "Parse error at " + format_report_position(errors.position()) + "\n";
  std::vector<const ErrorItem*> expected;
  for (const auto& item : errors.items()) {
    if (item.kind() == ErrorItemKind::Unexpected) {
      out += "Unexpected ";
      append_detail(out, item);
      out += '\n';
    } else if (item.kind() == ErrorItemKind::Expected) {
      expected.push_back(&item);
    }
  }
  for (size_t i = 0; i < expected.size(); ++i) {
    // The first test wins for a lone item, so it gets no "or"; two items read "a or b".
    if (i == 0) {
      out += "Expected ";
    } else if (i + 1 == expected.size()) {
      out += " or ";
    } else {
      out += ", ";
    }
    append_detail(out, *expected[i]);
  }
  if (!expected.empty()) out += '\n';
  for (const auto& item : errors.items()) {
    if (item.kind() == ErrorItemKind::Message) {
      append_detail(out, item);
      out += '\n';
    }
  }
  return out;
}

}  // namespace telvo::sdp
