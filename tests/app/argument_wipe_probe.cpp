// Wipes accepted links from its own argument memory, then prints what the
// kernel shows as its command line, so a test can see the wipe from outside.
#include <fcntl.h>
#include <unistd.h>

#include "app/argument_memory.h"

int main() {
  telvo::app::wipe_accepted_links(telvo::app::process_argument_memory());
  const int fd = open("/proc/self/cmdline", O_RDONLY);
  if (fd < 0) return 1;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    if (write(STDOUT_FILENO, buffer, static_cast<size_t>(n)) != n) return 1;
  }
  return close(fd) == 0 ? 0 : 1;
}
