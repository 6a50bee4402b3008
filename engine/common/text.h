#pragma once
// Small text helpers shared by every error type: the error texts are fixed
// English sentences with "{}" holes, filled in argument order.
#include <sstream>
#include <string>
#include <string_view>

namespace telvo {

namespace detail {
inline void format_rest(std::ostringstream& out, std::string_view pattern) { out << pattern; }

template <class First, class... Rest>
void format_rest(std::ostringstream& out, std::string_view pattern, const First& first, const Rest&... rest) {
  auto hole = pattern.find("{}");
  if (hole == std::string_view::npos) {
    out << pattern;
    return;
  }
  out << pattern.substr(0, hole) << first;
  format_rest(out, pattern.substr(hole + 2), rest...);
}
}  // namespace detail

// Replaces each "{}" of `pattern` with the next argument written by
// operator<<. Surplus holes stay as they are; surplus arguments are ignored.
template <class... Args>
std::string format(std::string_view pattern, const Args&... args) {
  std::ostringstream out;
  detail::format_rest(out, pattern, args...);
  return out.str();
}

// Lower-cases ASCII letters only; every other byte is kept.
std::string ascii_lower(std::string_view text);

// ASCII case-insensitive equality.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace telvo
