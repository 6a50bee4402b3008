/*
 * Reads CPU time at two grains: per thread from procfs, filtered by name, and for the whole
 * process from getrusage.
 */
#include "tests/carrier/real_path/thread_cpu.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace telvo::carrier::testing {

std::vector<ThreadCpu> threads_named(std::string_view name) {
  std::vector<ThreadCpu> threads;
  std::error_code error;
  // With the error code, a directory that can't be opened gives an empty list instead of throwing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string found;
    // Linux keeps at most 15 characters of a thread's name, so a longer `name` matches nothing. A
    // thread that has ended since the listing fails a read and is skipped.
    if (!std::getline(comm, found) || found != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    uint64_t ns = 0;
    if (!(schedstat >> ns)) continue;
    threads.push_back({static_cast<pid_t>(std::stol(task.path().filename().string())), static_cast<double>(ns) / 1e9});
  }
  std::ranges::sort(threads, {}, &ThreadCpu::tid);
  return threads;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

}  // namespace telvo::carrier::testing
