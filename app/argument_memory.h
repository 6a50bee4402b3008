#pragma once
// The process's own argument strings, which /proc/<pid>/cmdline shows, and
// the wipe of accepted links from them.
#include <span>

namespace telvo::app {

// The argument vector as the C run-time laid it out: entry 0 is the program
// name; an entry may be null (a toolkit may have taken it out of the vector).
using ArgumentMemory = std::span<char*>;

// The argument vector of this process, captured before main runs.
ArgumentMemory process_argument_memory();

// Overwrites, in place, every argument after the program name that is valid
// UTF-8 and an acceptable link with zero bytes (its terminating NUL stays),
// so the link no longer shows in the process's command line. Null entries
// and every other argument are left as they are.
void wipe_accepted_links(ArgumentMemory arguments);

}  // namespace telvo::app
