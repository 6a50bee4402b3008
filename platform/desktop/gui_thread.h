#pragma once
// Hand-off to the GUI thread, which runs GLib's default main context.
#include <functional>

namespace telvo::desktop {

// Runs `work` on the GUI thread: at once when called there while the main
// context is running, otherwise from the main loop soon after.
void run_on_gui(std::function<void()> work);

// Queues `work` for the GUI thread's main loop even when called there, so it
// never runs inside the caller's own stack frame.
void post_to_gui(std::function<void()> work);

}  // namespace telvo::desktop
