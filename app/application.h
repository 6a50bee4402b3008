#pragma once
// The desktop application assembled from the shell's parts: the three
// plugins, the page-load hook, the managed state, the command table, the
// compiled-in context and the set-up step.
#include <expected>
#include <memory>
#include <string>

#include "platform/desktop/app.h"

namespace telvo::app {

// Builds the application for this process's argument list. A later launch
// hands over to the running instance and exits inside this call. Errors are
// the framework's text. Once per process: the link intake is bound to the
// first application built.
std::expected<std::unique_ptr<desktop::App>, std::string> build_application(int argc, char** argv);

// Runs the event loop until the window `main` closes, then ends the process
// at once with the loop's status. Nothing is torn down: an async command
// still running (an open waiting on a slow name lookup), the carriers'
// threads and the managed state end with the process, so none of them can
// keep a process without a window alive, nor keep later launches handing
// their links to it.
[[noreturn]] void run_until_window_closes(std::unique_ptr<desktop::App> app);

}  // namespace telvo::app
