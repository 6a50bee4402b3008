#pragma once
// The two link forms the application accepts and the one form it offers the
// page.
#include <optional>
#include <string>
#include <string_view>

namespace telvo::app {

// Accepts "telvo-remote://HOST#CODE" and "https://HOST#CODE" (prefixes exact,
// case-sensitive; Unicode white space around the link ignored; any number of
// slashes before "#") and rewrites them as "https://HOST/#CODE". HOST holds
// ASCII letters, digits, ".", "-", ":", "[" and "]"; CODE ASCII letters and
// digits. Anything else is nothing. Pure.
std::optional<std::string> normalize_link(std::string_view text);

}  // namespace telvo::app
