/*
 * Gives the benchmarks their stage: a network of their own, a child process for each carrier run,
 * one shared browser page and the statistics over the results. Whatever needs the network goes
 * through the entry step first, and that step runs once per process and remembers its result. A
 * scenario travels out as command-line arguments and environment variables and comes back as a
 * JSON line on the child's standard output. Errors are passed up as text, and the helpers that
 * take a benchmark state turn them into a skipped entry.
 */
#include "tests/carrier/real_path/bench_stage.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "tests/carrier/real_path/path_relay.h"
#include "tests/support/net/lossy_path.h"

extern char** environ;

namespace telvo::carrier::testing {

// An empty variable counts as unset. Text that does not begin with a number reads as 0, not as the
// fallback.
size_t setting(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

std::vector<double> setting_list(const char* name, std::vector<double> fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  std::vector<double> values;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    // Empty items are dropped, so "0,,2.5" gives 0 and 2.5, while a text of commas alone gives an
    // empty list and not the fallback.
    if (!item.empty()) values.push_back(std::atof(item.c_str()));
  }
  return values;
}

std::string arg(const char* key, size_t value) { return std::string(key) + "=" + std::to_string(value); }

std::string percent_text(double percent) {
  char text[32];
  // %g drops trailing zeros, so 5.0 becomes "5%" and 0.5 stays "0.5%".
  std::snprintf(text, sizeof text, "%g%%", percent);
  return text;
}

std::expected<void, std::string> enter_bench_network() {
  // The static runs the lambda at the first call and keeps what it gave. A failure is kept as
  // well: later calls return the same error without a new attempt.
  static const std::expected<void, std::string> entered = []() -> std::expected<void, std::string> {
    if (auto network = telvo::testing::enter_loopback_only_network(); !network) return network;
    if (const std::string missing = telvo::testing::lossy_path_missing(); !missing.empty()) {
      return std::unexpected(missing);
    }
    return {};
  }();
  return entered;
}

std::expected<void, std::string> set_bench_loss(double percent) {
  // The namespace comes first, so that the loss rule is not set in the network the program was
  // started in.
  if (auto entered = enter_bench_network(); !entered) return entered;
  return telvo::testing::set_udp_loss(percent);
}

std::expected<Json, std::string> run_carrier_scenario(const std::vector<std::string>& args, std::optional<bool> paced,
                                                      const std::vector<std::string>& env) {
  if (auto entered = enter_bench_network(); !entered) return std::unexpected(entered.error());
  std::vector<std::string> argv_text = {TELVO_REAL_PATH_CARRIER};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argv_text, which must not grow or change from here
  // until the spawn. The same holds for envp and env_text below.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  if (paced) env_text.push_back(std::string("TELVO_SCTP_RATE=") + (*paced ? "on" : "off"));
  const auto given = [&](std::string_view entry) {
    return std::ranges::any_of(env_text, [&](const std::string& e) {
      // Compares the name together with its "=", so a given "A=1" replaces an inherited "A=2" but
      // leaves "AB=3" alone. Entries of `env` therefore need their "=".
      return entry.starts_with(std::string_view(e).substr(0, e.find('=') + 1));
    });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!given(*e)) env_text.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the child, apart from the copy that dup2 puts on its
  // standard output, which does not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[65536];
  // Reads to the end of the output before waiting for the child, which could otherwise block on a
  // full pipe and never exit. End of file comes once no write end is open, hence the close of the
  // parent's own end just before.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Checked this late so that the pipe is closed on every path. After a failed spawn there is no
  // writer, and the loop above ends at once. posix_spawn returns its error number, so errno is not
  // used.
  if (spawned != 0) return std::unexpected(std::string("spawn real_path_carrier: ") + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The figures are the last JSON line; whatever else it printed is not ours.
  std::optional<Json> figures;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is no object and
    // is passed over.
    Json value = Json::parse(line, nullptr, false);
    if (value.is_object()) figures = std::move(value);
  }
  if (!figures) return std::unexpected("real_path_carrier gave no figures (status " + std::to_string(status) + ")");
  if (figures->contains("error")) return std::unexpected((*figures)["error"].get<std::string>());
  return *figures;
}

std::expected<telvo::testing::BrowserPeer*, std::string> chromium() {
  // Like the network, the page is tried once, and a failed start is remembered for the later
  // calls.
  static const auto started = []() -> std::expected<telvo::testing::BrowserPeer*, std::string> {
    if (auto entered = enter_bench_network(); !entered) return std::unexpected(entered.error());
    if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) {
      return std::unexpected(missing);
    }
    // Started without loss, and kept to the end of the program (its driver
    // ends with the program's pipes).
    auto* peer = new telvo::testing::BrowserPeer;
    if (!peer->error().empty()) return std::unexpected(peer->error());
    return peer;
  }();
  return started;
}

bool set_entry_loss(benchmark::State& state, double percent) {
  auto set = set_bench_loss(percent);
  // SkipWithError does not leave the benchmark function, so the caller has to return when it gets
  // false.
  if (!set) state.SkipWithError(set.error().c_str());
  return set.has_value();
}

telvo::testing::BrowserPeer* entry_chromium(benchmark::State& state) {
  auto peer = chromium();
  if (!peer) state.SkipWithError(peer.error().c_str());
  return peer.value_or(nullptr);
}

const telvo::testing::PairRoute& chromium_route() {
  using telvo::testing::PathEnd;
  // May be null, when no relay is asked for. The routes below hold the bare pointer, which stays
  // valid because the relay is never deleted.
  static telvo::testing::UdpRelay* relay = relay_from_environment().release();  // kept to the end of the program
  static const telvo::testing::PairRoute route = {route_through(relay, {.end = PathEnd::a}),
                                                  route_through(relay, {.end = PathEnd::b})};
  return route;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  // For 10 values and p = 95 the rank is ceil(9.5) = 10, the largest value; for 4 values and p =
  // 50 it is 2, the second smallest. p = 0 gives rank 0, which the clamp lifts to 1, the smallest.
  const auto rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

}  // namespace telvo::carrier::testing
