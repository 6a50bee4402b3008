/*
 * Settles process-wide state and supplies a helper that runs a job on a thread with a chosen stack
 * size. Failures here stop the process, since no caller is given an error to handle.
 */
#include "app/process_start.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/common/fatal.h"
#include "engine/common/text.h"

namespace telvo::app {

void reopen_closed_standard_streams() {
  // Goes upwards so that each gap is filled by its own number: with 0 and 2 closed, the first open
  // returns 0, 1 is skipped and the next open returns 2.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, which is `fd` since it is closed and
    // the lower ones are open by now.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened != fd) fatal(format("cannot open /dev/null for standard stream {}: {}", fd, std::strerror(errno)));
  }
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  fatal_unless(sigaction(SIGPIPE, &action, nullptr) == 0, "cannot ignore SIGPIPE");
}

void default_webkit_dmabuf_renderer() {
  // The third argument 0 leaves a present variable as it is.
  fatal_unless(setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0) == 0,
               "cannot set WEBKIT_DISABLE_DMABUF_RENDERER");
}

namespace {
void* run_job(void* job) {
  (*static_cast<const std::function<void()>*>(job))();
  return nullptr;
}
}  // namespace

void run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  if (error == 0) {
    // The job is passed by address without a copy, which holds because the join below waits for
    // the thread before this function returns.
    error = pthread_create(&thread, &attributes, run_job, const_cast<std::function<void()>*>(&job));
  }
  pthread_attr_destroy(&attributes);
  // The pthread calls return their error number and do not set errno, so that value is what gets
  // described.
  if (error != 0) fatal(format("unable to create thread with 8MiB stack: {}", std::strerror(error)));
  fatal_unless(pthread_join(thread, nullptr) == 0, "cannot join the configuration thread");
}

AppContext build_app_context_on_configuration_thread(AssetTable assets) {
  AppContext context;
  // The other thread writes into this frame's variable; the join makes the finished value visible
  // before it is returned.
  run_on_thread_with_stack(kConfigurationStackBytes, [&] { context = build_app_context(assets); });
  return context;
}

}  // namespace telvo::app
