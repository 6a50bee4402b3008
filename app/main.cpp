// The process entry: settles the process's streams, signals and web-view
// environment, builds the desktop application and runs its event loop until
// the window `main` closes, which ends the process.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/application.h"
#include "app/process_start.h"

int main(int argc, char** argv) {
  using namespace telvo::app;
  ignore_sigpipe();
  reopen_closed_standard_streams();
  default_webkit_dmabuf_renderer();
  auto app = build_application(argc, argv);
  if (!app) {
    std::fprintf(stderr, "Telvo OS Remote Control could not start: %s\n", app.error().c_str());
    std::fflush(stderr);
    std::abort();
  }
  run_until_window_closes(std::move(*app));
}
