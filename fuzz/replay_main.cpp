// Replays a fuzz target's corpus outside libFuzzer, so that every input that
// once found a fault keeps being checked by the ordinary test run. An input
// that runs longer than kSecondsPerInput is a hang: the replay stops at once
// and names it, as libFuzzer's -timeout would.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Far above what any committed input takes, also in the sanitizer build.
constexpr unsigned kSecondsPerInput = 30;

// The input being replayed, for the alarm handler (which may only write).
char g_current[512] = "the empty input";

void on_alarm(int) {
  constexpr char kText[] = "fuzz input runs too long (a hang): ";
  (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
  (void)!write(STDERR_FILENO, g_current, std::strlen(g_current));
  (void)!write(STDERR_FILENO, "\n", 1);
  _exit(1);
}

void replay(const uint8_t* data, size_t size) {
  alarm(kSecondsPerInput);
  LLVMFuzzerTestOneInput(data, size);
  alarm(0);
}

int replay_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string name = path.string();
  std::snprintf(g_current, sizeof g_current, "%s", name.c_str());
  replay(bytes.data(), bytes.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int failures = 0;
  int count = 0;
  std::signal(SIGALRM, on_alarm);
  // The empty input is always worth one run.
  replay(nullptr, 0);
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) {
          failures += replay_file(entry.path());
          ++count;
        }
      }
    } else if (std::filesystem::exists(arg)) {
      failures += replay_file(arg);
      ++count;
    }
  }
  std::printf("replayed %d inputs\n", count);
  return failures == 0 ? 0 : 1;
}
