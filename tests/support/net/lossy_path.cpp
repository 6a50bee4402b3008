/*
 * Makes the kernel drop a chosen share of UDP datagrams by running ethtool and nft as child
 * processes. set_udp_loss switches segmentation off on lo, then pipes nft a script that rebuilds
 * one chain; udp_datagrams_dropped has nft list that chain and picks the count out of the text.
 * The kernel's table holds the state, so a drop rule stays in force after the call returns, until
 * a later call replaces it.
 */
#include "tests/support/net/lossy_path.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

extern char** environ;

namespace telvo::testing {
namespace {

constexpr std::string_view kTable = "inet telvo_loss";

bool loopback_only() {
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return false;
  bool only = true;
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) only = only && std::string_view(n->if_name) == "lo";
  if_freenameindex(names);
  return only;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Runs a tool from PATH with fixed arguments (no shell), `input` on its
// standard input; its standard output, or its error output on failure.
std::expected<std::string, std::string> run_tool(std::vector<std::string> args, std::string_view input = {}) {
  int in[2], out[2];
  // Close-on-exec leaves the child only the descriptors duplicated onto 0, 1 and 2; if it
  // inherited in[1], it would never see its own input end.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned == 0) write_all(in[1], input);
  ::close(in[1]);
  std::string text;
  char buffer[4096];
  // The read returns 0 only once no write end is left open, which is why out[1] was closed above;
  // after a failed spawn that is at once.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  if (spawned != 0) return std::unexpected(args[0] + ": " + std::strerror(spawned));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(args[0] + ": " + text);
  return text;
}

}  // namespace

std::string lossy_path_missing() {
  if (!loopback_only()) return "not in a loopback-only network namespace";
  for (const char* tool : {"nft", "ethtool"}) {
    if (!run_tool({tool, "--version"})) return std::string("no ") + tool + " (Debian nftables, ethtool)";
  }
  return {};
}

std::expected<void, std::string> set_udp_loss(double percent) {
  if (!loopback_only()) return std::unexpected("not in a loopback-only network namespace");
  // Written as a negation so that NaN, for which both comparisons are false, is refused too.
  if (!(percent >= 0 && percent <= 100)) return std::unexpected("loss must be between 0 and 100 %");
  if (auto off = run_tool({"ethtool", "-K", "lo", "tx-udp-segmentation", "off"}); !off) {
    return std::unexpected(off.error());
  }
  // Hundredths of a percent: 30 gives 3000, and a random number from 0 to 9999 falls below that 30
  // % of the time. A loss under 0.005 rounds to 0 and adds no rule.
  const auto in_10000 = static_cast<long>(std::lround(percent * 100));
  // Adding a table or chain that exists changes nothing, and the flush removes an earlier call's
  // rule together with its counter, so losses replace each other rather than stack.
  std::string script = "add table " + std::string(kTable) + "\n" + "add chain " + std::string(kTable) +
                       " pre { type filter hook prerouting priority -300; policy accept; }\n" + "flush chain " +
                       std::string(kTable) + " pre\n";
  if (in_10000 > 0) {
    script += "add rule " + std::string(kTable) + " pre meta l4proto udp numgen random mod 10000 < " +
              std::to_string(in_10000) + " counter drop\n";
  }
  if (auto set = run_tool({"nft", "-f", "-"}, script); !set) return std::unexpected(set.error());
  return {};
}

std::expected<uint64_t, std::string> udp_datagrams_dropped() {
  auto listed = run_tool({"nft", "list", "chain", "inet", "telvo_loss", "pre"});
  if (!listed) return std::unexpected(listed.error());
  const size_t at = listed->find("packets ");
  // With loss at 0 the chain has no rule, hence no counter to find.
  if (at == std::string::npos) return 0;
  // Skips the 8 characters of "packets "; stoull stops at the first non-digit, so "packets 612
  // bytes" gives 612.
  return std::stoull(listed->substr(at + 8));
}

}  // namespace telvo::testing
