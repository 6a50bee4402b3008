#pragma once
// CPU time of this process and of its threads, for figures of CPU seconds
// per byte moved. A thread's time comes from the scheduler's own count
// (/proc/self/task/*/schedstat, in nanoseconds), since the tick-based times
// would make a transfer of a few hundred milliseconds a coarse figure.
#include <sys/types.h>

#include <string_view>
#include <vector>

namespace telvo::carrier::testing {

struct ThreadCpu {
  pid_t tid = 0;
  double seconds = 0;  // on a CPU since the thread started
};

// Every thread of this process named `name`, in the order they were started
// (by id), with the CPU time each has used so far.
std::vector<ThreadCpu> threads_named(std::string_view name);

// User and system CPU time of the whole process so far (getrusage).
double process_cpu_seconds();

}  // namespace telvo::carrier::testing
