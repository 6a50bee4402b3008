/*
 * Tests the steps that prepare the process: standard streams, SIGPIPE, a WebKitGTK environment
 * default and a thread with a large stack. The first two run in EXPECT_EXIT children that report
 * through their exit code, so closed descriptors and signal settings do not leak into other tests.
 */
#include "app/process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace telvo::app {
namespace {

bool is_dev_null(int fd) {
  struct stat fd_stat {};
  struct stat null_stat {};
  // st_rdev names the device a special file stands for and means something just for device files,
  // hence the S_ISCHR check. A closed descriptor makes fstat fail and gives false.
  return fstat(fd, &fd_stat) == 0 && stat("/dev/null", &null_stat) == 0 && fd_stat.st_rdev == null_stat.st_rdev &&
         S_ISCHR(fd_stat.st_mode);
}

TEST(ProcessStart, ClosedStandardStreamsAreOpenedOnDevNull) {
  // In a child, so the test process keeps its own streams.
  EXPECT_EXIT(
      {
        close(STDIN_FILENO);
        close(STDERR_FILENO);
        reopen_closed_standard_streams();
        const bool reopened = is_dev_null(STDIN_FILENO) && is_dev_null(STDERR_FILENO);
        const bool kept = fcntl(STDOUT_FILENO, F_GETFD) != -1;
        const bool readable = (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY;
        _exit(reopened && kept && readable ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessStart, SigpipeIsIgnored) {
  // Exit code 2 marks a failed pipe call; death by a signal does not match ExitedWithCode either.
  EXPECT_EXIT(
      {
        ignore_sigpipe();
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        close(fds[0]);
        // Without the rule this write would end the child by SIGPIPE.
        _exit(write(fds[1], "x", 1) == -1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(ProcessStart, DmabufRendererDefaultsToOffOnlyWhenAbsent) {
  // The null pointer stands for an unset variable; the cast lets the list deduce one element type.
  // An empty value counts as set and must stay empty.
  for (const char* before : {static_cast<const char*>(nullptr), "", "0", "yes"}) {
    if (before) {
      setenv("WEBKIT_DISABLE_DMABUF_RENDERER", before, 1);
    } else {
      unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    }
    default_webkit_dmabuf_renderer();
    const char* after = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after, before ? before : "1");
  }
  unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

TEST(ProcessStart, ConfigurationThreadHasAnEightMebibyteStack) {
  // Stays 0 if the attributes can't be read, which fails the check below.
  size_t stack = 0;
  run_on_thread_with_stack(kConfigurationStackBytes, [&] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &stack);
      pthread_attr_destroy(&attributes);
    }
  });
  EXPECT_GE(stack, kConfigurationStackBytes);
  const AppContext context = build_app_context_on_configuration_thread(AssetTable{});
  EXPECT_EQ(context.resolved_commands.allowed.size(), 95u);
}

}  // namespace
}  // namespace telvo::app
