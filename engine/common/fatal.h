#pragma once
// The project's one way to stop on a broken internal invariant. Network and
// page input must never reach it: such input gets an error value instead.
#include <string_view>

namespace telvo {

// Writes `message` and a newline to standard error, then aborts.
[[noreturn]] void fatal(std::string_view message);

// Stops with `message` unless `condition` holds.
inline void fatal_unless(bool condition, std::string_view message) {
  if (!condition) fatal(message);
}

}  // namespace telvo
