#include "app/argument_memory.h"

#include <cstring>
#include <string_view>

#include "app/link.h"
#include "engine/common/utf8.h"

namespace telvo::app {
namespace {

int captured_count = 0;
char** captured_values = nullptr;

// glibc calls the constructors of the main program with argc, argv and envp;
// keeping them here is what lets the link intake reach the argument strings
// without the entry point having to pass them through the framework.
void capture_arguments(int argc, char** argv, char**) {
  captured_count = argc;
  captured_values = argv;
}

[[gnu::section(".init_array"), gnu::used]] void (*const capture_arguments_at_start)(int, char**,
                                                                                     char**) = capture_arguments;

}  // namespace

ArgumentMemory process_argument_memory() {
  if (captured_values == nullptr || captured_count <= 0) return {};
  return {captured_values, static_cast<size_t>(captured_count)};
}

void wipe_accepted_links(ArgumentMemory arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    char* argument = arguments[i];
    if (argument == nullptr) continue;
    const std::string_view text(argument);
    if (utf8_valid(text) && normalize_link(text)) std::memset(argument, 0, text.size());
  }
}

}  // namespace telvo::app
