#pragma once
// Writing desktop entries (freedesktop.org Desktop Entry format, version 1.5).
#include <string>
#include <string_view>
#include <vector>

namespace telvo::desktop {

// One argument of an Exec value, quoted as the Desktop Entry format's "The Exec
// key" requires: enclosed in double quotes with `"`, "`", "$" and "\" escaped
// by a backslash and "%" written "%%", then string-escaped as every value is
// (so a literal backslash becomes four). The result is safe for any path,
// spaces and shell characters included.
std::string exec_argument(std::string_view argument);

// A value of type string: backslash, newline, tab and carriage return escaped.
std::string entry_string(std::string_view value);

// The text of a desktop entry that opens links of `schemes` with `executable`.
std::string link_handler_entry(std::string_view name, std::string_view executable,
                               const std::vector<std::string>& schemes);

}  // namespace telvo::desktop
