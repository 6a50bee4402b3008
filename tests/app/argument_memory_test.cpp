/*
 * Checks the in-place wiping of link arguments from two sides: a child process prints what the
 * kernel shows as its command line after the wipe, and direct calls work on strings the test owns.
 * The child's output comes back through a pipe, and a failed run is turned into a short text that
 * makes the comparison fail.
 */
#include "app/argument_memory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace telvo::app {
namespace {

// Runs the probe with `arguments` and returns the command line it saw.
std::string probe_command_line(const std::vector<std::string>& arguments) {
  const char* probe = ARGUMENT_WIPE_PROBE;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(probe));
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(probe, argv.data());
    _exit(127);
  }
  // The parent must drop its own write end, or read would never see end of file after the child
  // exits.
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after reading, since a child blocked on a full pipe would never exit.
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "probe failed";
  return out;
}

TEST(ArgumentWipe, AcceptedLinkReadsAsZerosInProcCmdline) {
  const std::string link = "telvo-remote://host.example#Code42";
  const std::string shown = probe_command_line({"--not-a-link", link, "https://host/path#x"});
  const std::string probe = ARGUMENT_WIPE_PROBE;
  // The wipe keeps lengths: 34 link characters become 34 zeros, then comes the argument's own
  // terminator.
  const std::string expected = probe + '\0' + "--not-a-link" + '\0' + std::string(link.size(), '\0') + '\0' +
                               "https://host/path#x" + '\0';
  EXPECT_EQ(shown, expected);
}

TEST(ArgumentWipe, ProgramNameIsNeverWiped) {
  // Both strings have the form of a link, so only its position spares the first.
  std::string program = "https://host#Code";
  std::string link = "https://other#Code";
  std::vector<char*> argv = {program.data(), link.data()};
  wipe_accepted_links(argv);
  EXPECT_EQ(program, "https://host#Code");
  EXPECT_EQ(link, std::string(link.size(), '\0'));
}

TEST(ArgumentWipe, CapturesThisProcessesArguments) {
  const auto args = process_argument_memory();
  ASSERT_FALSE(args.empty());
  EXPECT_NE(std::string(args[0]).find("test_app_core"), std::string::npos);
}

}  // namespace
}  // namespace telvo::app
