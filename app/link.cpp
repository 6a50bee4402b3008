#include "app/link.h"

#include <algorithm>

#include "engine/common/utf8.h"

namespace telvo::app {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_host_byte(char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'; }

// Drops white space characters from the front; stops at the first character
// that is not white space or does not decode.
std::string_view trim_front(std::string_view text) {
  size_t offset = 0;
  while (auto c = utf8_decode(text, offset)) {
    if (!is_unicode_white_space(c->code_point)) break;
    offset += c->length;
  }
  return text.substr(offset);
}

// Drops white space characters from the back. A UTF-8 character is at most
// four bytes, so each step tries the last one to four bytes as one character.
std::string_view trim_back(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (size_t length = 1; length <= std::min<size_t>(4, text.size()); ++length) {
      const auto c = utf8_decode(text, text.size() - length);
      if (c && c->length == length) {
        if (is_unicode_white_space(c->code_point)) {
          text.remove_suffix(length);
          trimmed = true;
        }
        break;
      }
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> normalize_link(std::string_view text) {
  std::string_view rest = trim_back(trim_front(text));
  if (rest.size() >= 15 && rest.starts_with("telvo-remote://")) {
    rest.remove_prefix(15);
  } else if (rest.size() >= 8 && rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  const size_t hash = rest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, hash);
  const std::string_view code = rest.substr(hash + 1);
  while (host.ends_with('/')) host.remove_suffix(1);
  if (code.empty() || !std::all_of(code.begin(), code.end(), is_ascii_alnum)) return std::nullopt;
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_byte)) return std::nullopt;
  std::string link;
  link.reserve(8 + host.size() + 2 + code.size());
  link.append("https://").append(host).append("/#").append(code);
  return link;
}

}  // namespace telvo::app
