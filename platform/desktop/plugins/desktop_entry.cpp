/*
 * Builds desktop entry text with two layers of escaping: exec_argument quotes for the Exec syntax
 * and then passes its result through entry_string, which escapes for the file format.
 */
#include "platform/desktop/plugins/desktop_entry.h"

namespace telvo::desktop {

std::string entry_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    // The argument a$b% becomes "a\$b%%" here, quotes included, and "a\\$b%%" after entry_string
    // doubles the backslash.
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return entry_string(quoted);
}

std::string link_handler_entry(std::string_view name, std::string_view executable,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& scheme : schemes) mime += "x-scheme-handler/" + scheme + ";";
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + entry_string(name) + "\n";
  // %u is added outside exec_argument, which would turn it into a literal "%%u" instead of the
  // place for the link.
  entry += "Exec=" + exec_argument(executable) + " %u\n";
  entry += "Terminal=false\nNoDisplay=true\n";
  entry += "MimeType=" + entry_string(mime) + "\n";
  return entry;
}

}  // namespace telvo::desktop
