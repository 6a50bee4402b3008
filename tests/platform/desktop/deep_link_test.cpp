/*
 * Checks how links with the application's own scheme are picked out of launch arguments and how
 * the scheme is registered with the desktop. Registration writes a desktop entry whose Exec line
 * quotes the program path, then runs xdg-mime to make that entry the handler. The plugin test
 * replaces the tool and the data directory through environment variables, so it has to set them
 * before registering. A link from a later launch replaces the one held.
 */
#include "platform/desktop/plugins/deep_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/desktop/plugins/desktop_entry.h"

namespace telvo::desktop {
namespace {

TEST(LinkInArgs, TakesExactlyOneUrlOfAConfiguredScheme) {
  const std::vector<std::string> schemes{"telvo-remote"};
  using Args = std::vector<std::string>;
  EXPECT_EQ(link_in_args(Args{"prog", "telvo-remote://host#code"}, schemes), "telvo-remote://host#code");
  // The scheme matches in any case and comes back in lower case.
  EXPECT_EQ(link_in_args(Args{"prog", "TELVO-REMOTE://host#code"}, schemes), "telvo-remote://host#code");
  EXPECT_EQ(link_in_args(Args{"prog", "https://host/#code"}, schemes), std::nullopt);
  EXPECT_EQ(link_in_args(Args{"prog"}, schemes), std::nullopt);
  // Two links in one launch give none, instead of a guess between them.
  EXPECT_EQ(link_in_args(Args{"prog", "telvo-remote://a#b", "telvo-remote://c#d"}, schemes), std::nullopt);
  EXPECT_EQ(link_in_args(Args{"prog", "not a url"}, schemes), std::nullopt);
  EXPECT_EQ(link_in_args(Args{"prog", "telvo-remote://h#c"}, {}), std::nullopt);
}

TEST(SchemeNames, FollowRfc3986) {
  for (const char* ok : {"telvo-remote", "a", "web+x", "x.y1"}) EXPECT_TRUE(valid_scheme_name(ok)) << ok;
  // A scheme name ends up in the MimeType line of the desktop entry, where a semicolon or line
  // break would end the value early.
  for (const char* bad : {"", "1abc", "a b", "a;b", "a\nb", "-x"}) EXPECT_FALSE(valid_scheme_name(bad)) << bad;
}

TEST(DesktopEntry, QuotesTheExecutableAsDesktopEntriesRequire) {
  // Two layers of escaping apply. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, and the rules for string values then double each backslash: a"b becomes a\"b and
  // then a\\"b, and a single backslash ends as four. A percent sign is doubled because it starts a
  // field code, and a line break becomes \n.
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/usr/bin/app", R"("/usr/bin/app")"},
      {"/opt/My App/app", R"("/opt/My App/app")"},
      {"/a\"b", R"("/a\\"b")"},
      {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/x", R"("/100%%/x")"},
      {"/a;rm -rf ~", R"("/a;rm -rf ~")"},
      {"/a\nb", R"("/a\nb")"},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_argument(c.path), c.exec) << c.path;
  EXPECT_EQ(link_handler_entry("Telvo", "/opt/x y", {"telvo-remote"}),
            "[Desktop Entry]\nType=Application\nName=Telvo\nExec=\"/opt/x y\" %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/telvo-remote;\n");
}

// A file that cannot be opened gives an empty string, so the comparison fails instead of the
// helper throwing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeepLinkPlugin, RegistersTheSchemeThroughADesktopEntryAndTheHandlerTool) {
  auto dir = std::filesystem::temp_directory_path() / ("telvo-deep-link-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "bin");
  // A stand-in for xdg-mime that records its argument vector.
  {
    // The inner scope closes the stream before the script is run; until then its text may be
    // unwritten, and Linux refuses to execute a file that is open for writing.
    std::ofstream tool(dir / "bin" / "xdg-mime");
    // One argument per line, so an argument split at a space would show up as an extra line.
    tool << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/../tool-args\"\n";
  }
  std::filesystem::permissions(dir / "bin" / "xdg-mime", std::filesystem::perms::owner_all);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  // The entry must name this path and not the running test program; its space and dollar sign
  // exercise the quoting.
  setenv("APPIMAGE", "/opt/My Apps/telvo$1.AppImage", 1);

  DeepLinkPlugin plugin({"telvo-remote"});
  ASSERT_TRUE(plugin.register_scheme("telvo-remote"));
  auto entry = read_file(dir / "data" / "applications" / "telvo-desktop-handler.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/My Apps/telvo\\\\$1.AppImage\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/telvo-remote;\n"), std::string::npos) << entry;
  EXPECT_EQ(read_file(dir / "tool-args"), "default\ntelvo-desktop-handler.desktop\nx-scheme-handler/telvo-remote\n");

  EXPECT_FALSE(plugin.register_scheme("bad scheme"));
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(plugin.register_scheme("telvo-remote")) << "a missing tool is reported";
  std::filesystem::remove_all(dir);
}

TEST(DeepLinkPlugin, KeepsTheLastLinkOfALaterLaunch) {
  DeepLinkPlugin plugin({"telvo-remote"});
  EXPECT_FALSE(plugin.current().has_value());
  // An argument list without a matching link is not taken and leaves the held link as it was.
  EXPECT_FALSE(plugin.handle_args({"prog", "https://x/#y"}));
  EXPECT_TRUE(plugin.handle_args({"prog", "telvo-remote://a#1"}));
  EXPECT_TRUE(plugin.handle_args({"prog", "telvo-remote://b#2"}));
  EXPECT_EQ(plugin.current(), (std::vector<std::string>{"telvo-remote://b#2"}));
}

}  // namespace
}  // namespace telvo::desktop
