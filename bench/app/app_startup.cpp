// Start-up of the assembled application under Xvfb: time until the page's
// first script has run (the bundled client marks the bridge status), and the
// resident memory once the page is up. One measurement per process, since an
// application is built once per process. Run by hand:
//   xvfb-run -a build/bench/bench_app_startup
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/application.h"
#include "tests/app/web_view_window.h"

namespace {

// Seconds since this process started, from /proc (10 ms resolution).
double seconds_since_process_start() {
  std::ifstream stat_file("/proc/self/stat");
  std::string stat;
  std::getline(stat_file, stat);
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long start_ticks = 0;
  fields >> start_ticks;
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return uptime - static_cast<double>(start_ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// VmRSS and PPid of one process from /proc/<pid>/status.
struct ProcessMemory {
  double resident_mib = 0;
  long parent = -1;
};

ProcessMemory memory_of(const std::string& pid) {
  ProcessMemory memory;
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) memory.resident_mib = std::stod(line.substr(6)) / 1024.0;
    if (line.starts_with("PPid:")) memory.parent = std::stol(line.substr(5));
  }
  return memory;
}

// The resident memory of WebKit's helper processes (this process's children).
double children_resident_mib() {
  double total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto memory = memory_of(name);
    if (memory.parent == getpid()) total += memory.resident_mib;
  }
  return total;
}

void StartToFirstScript(benchmark::State& state) {
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    char program[] = "telvo-os-remote-control";
    char* argv[] = {program, nullptr};
    auto app = telvo::app::build_application(1, argv);
    if (!app) {
      state.SkipWithError(app.error().c_str());
      return;
    }
    (*app)->start();
    WebKitWebView* view = nullptr;
    while (view == nullptr) {
      (*app)->with_webview("main", [&](WebKitWebView* v) { view = v; });
      g_main_context_iteration(nullptr, FALSE);
    }
    if (!telvo::app::testing_support::wait_for(view, "document.getElementById('bridge-status').textContent !== ''",
                                               60)) {
      state.SkipWithError("the page's script did not run");
      return;
    }
    const double since_build = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    state.counters["build_to_script_ms"] = since_build * 1000.0;
    state.counters["process_start_to_script_ms"] = seconds_since_process_start() * 1000.0;
    // Let the page settle before reading the resident memory.
    telvo::app::testing_support::pump(1000);
    state.counters["resident_MiB"] = memory_of("self").resident_mib;
    state.counters["web_processes_MiB"] = children_resident_mib();
  }
}
BENCHMARK(StartToFirstScript)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
