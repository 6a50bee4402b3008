// What the process settles before the desktop application is assembled.
#pragma once
#include <cstddef>
#include <functional>

#include "app/app_context.h"

namespace telvo::app {

// The stack size of the thread that builds the application context.
inline constexpr size_t kConfigurationStackBytes = 8 * 1024 * 1024;

// A desktop may start the program with standard input, output or error
// closed; later files would then take those numbers and receive stray
// output. Each closed one is opened on "/dev/null". Stops the process when
// that fails.
void reopen_closed_standard_streams();

// Writes to a peer that has gone away must fail with an error, not end the
// process.
void ignore_sigpipe();

// Sets WEBKIT_DISABLE_DMABUF_RENDERER to "1" unless the variable is present
// (any value, the empty text and "0" included, is kept). Stops the process
// when the environment cannot be changed.
void default_webkit_dmabuf_renderer();

// Runs `job` on a new thread with a stack of `stack_bytes` and waits for it.
// Stops the process with "unable to create thread with 8MiB stack" and the
// system error when the thread cannot be started.
void run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& job);

// Builds the application context on the configuration thread (an 8 MiB
// stack, independent of the main thread's) and returns it.
AppContext build_app_context_on_configuration_thread(AssetTable assets);

}  // namespace telvo::app
