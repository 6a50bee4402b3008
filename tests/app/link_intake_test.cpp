/*
 * Drives the link intake through a fake host that logs calls as text, so one vector shows both
 * what was called and in which order. Links come in from the start-up query, the program
 * arguments, a second launch or a JSON event. An accepted link is emitted, the window is focused,
 * and OpenedLink keeps the link until take() hands it out once.
 */
#include "app/link_intake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace telvo::app {
namespace {

using testing::ElementsAre;

// Records every call in order; answers as the test sets it up.
class FakeHost : public LinkHost {
 public:
  std::vector<std::string> log;
  bool registration_succeeds = true;
  // An empty vector means the query worked and found no link; nullopt means the query itself
  // failed.
  std::optional<std::vector<std::string>> links_now = std::vector<std::string>{};
  std::function<void(std::string_view)> deep_link_listener;
  // What the deep-link plugin emits when it examines a later launch.
  std::optional<std::string> payload_on_examine;

  void emit_remote_link(const std::string& link) override { log.push_back("emit " + link); }
  void focus_main_window() override { log.push_back("focus"); }
  bool register_link_scheme(std::string_view scheme) override {
    log.push_back("register " + std::string(scheme));
    return registration_succeeds;
  }
  void listen_deep_link_urls(std::function<void(std::string_view)> listener) override {
    log.push_back("listen");
    deep_link_listener = std::move(listener);
  }
  std::optional<std::vector<std::string>> current_links() override {
    log.push_back("current");
    return links_now;
  }
  void examine_launch_arguments(std::span<const std::string> arguments) override {
    log.push_back("examine " + std::to_string(arguments.size()));
    // The listener runs inside this call, so whatever it emits lands in the log directly after the
    // "examine" entry.
    if (payload_on_examine && deep_link_listener) deep_link_listener(*payload_on_examine);
  }
  void configure_main_webview() override { log.push_back("webview"); }
};

TEST(OpenLink, AcceptedLinkIsPendingAnnouncedAndFocused) {
  FakeHost host;
  OpenedLink opened;
  open_link(host, opened, " telvo-remote://a.example#X1 ");
  // A refused text leaves no trace: neither an emit nor a focus appears for it in the log below.
  open_link(host, opened, "not a link");
  open_link(host, opened, "https://b.example/#Y2");
  EXPECT_THAT(host.log, ElementsAre("emit https://a.example/#X1", "focus", "emit https://b.example/#Y2", "focus"));
  EXPECT_EQ(opened.take(), "https://b.example/#Y2");  // only the last one waits
  EXPECT_EQ(opened.take(), std::nullopt);
}

// Owns writable argument strings laid out like the C run-time's.
struct Arguments {
  explicit Arguments(std::vector<std::string> texts) : storage(std::move(texts)) {
    // The pointers lead into the strings of storage, so a write through them shows up there. The
    // loop must take references, and storage must not grow or be replaced afterwards, or the
    // pointers would dangle.
    for (auto& text : storage) pointers.push_back(text.data());
  }
  ArgumentMemory memory() { return pointers; }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

TEST(SetupApp, RunsTheStepsInOrderAndWipesAcceptedArguments) {
  FakeHost host;
  // Of the links the query returns, just the first is opened; ignored#B must not reach the log.
  host.links_now = std::vector<std::string>{"telvo-remote://first#A", "telvo-remote://ignored#B"};
  OpenedLink opened;
  // The entry "\xFF\xFE" is not valid UTF-8; it has to be passed over without stopping the scan
  // and keep its bytes.
  Arguments args({"prog", "--flag", "telvo-remote://argv#C", "\xFF\xFE", "x"});
  args.pointers[4] = nullptr;  // a toolkit took this entry out
  setup_app(host, opened, {.appimage = false, .arguments = args.memory()});

  EXPECT_THAT(host.log, ElementsAre("listen", "current", "emit https://first/#A", "focus", "emit https://argv/#C",
                                    "focus", "webview"));
  // The link from the arguments is opened after the queried one and so replaces it as the waiting
  // link.
  EXPECT_EQ(opened.take(), "https://argv/#C");
  EXPECT_EQ(args.storage[1], "--flag");
  EXPECT_EQ(args.storage[2], std::string(21, '\0'));
  EXPECT_EQ(args.storage[3], "\xFF\xFE");
  EXPECT_EQ(args.storage[0], "prog");
}

TEST(SetupApp, RegistersTheSchemeOnlyForAnAppImageAndIgnoresFailures) {
  for (bool appimage : {false, true}) {
    FakeHost host;
    host.registration_succeeds = false;
    host.links_now = std::nullopt;  // the query fails: ignored
    OpenedLink opened;
    Arguments args({"prog"});
    setup_app(host, opened, {.appimage = appimage, .arguments = args.memory()});
    if (appimage) {
      // Registration comes before the listener is set, and its false result does not keep the
      // later steps from running.
      EXPECT_THAT(host.log, ElementsAre("register telvo-remote", "listen", "current", "webview"));
    } else {
      EXPECT_THAT(host.log, ElementsAre("listen", "current", "webview"));
    }
  }
}

TEST(SetupApp, ListenerOpensLinksOfLaterDeepLinkEvents) {
  FakeHost host;
  OpenedLink opened;
  setup_app(host, opened, {.appimage = false, .arguments = {}});
  // Calling an empty std::function would throw, so the test stops here if setup stored no
  // listener.
  ASSERT_TRUE(host.deep_link_listener);
  host.deep_link_listener(R"(["telvo-remote://later#Z9"])");
  EXPECT_EQ(opened.take(), "https://later/#Z9");
}

TEST(OnSecondLaunch, PluginExaminesThenEveryArgumentAfterTheProgramIsOpened) {
  FakeHost host;
  OpenedLink opened;
  setup_app(host, opened, {.appimage = false, .arguments = {}});
  // Drops the entries that setup_app logged, so that the expectation covers the second launch
  // alone.
  host.log.clear();
  host.payload_on_examine = R"(["telvo-remote://h#Q1"])";
  // The program name is itself a valid link here, so it would be emitted if the first argument
  // were not skipped.
  const std::vector<std::string> launch = {"https://program-name#P0", "telvo-remote://h#Q1", "junk"};
  on_second_launch(host, opened, launch, "/some/dir");
  // The same link is emitted twice, once through the plugin's payload and once from the argument:
  // repeats are not filtered out. The plugin gets all 3 arguments, program name included.
  EXPECT_THAT(host.log, ElementsAre("examine 3", "emit https://h/#Q1", "focus", "emit https://h/#Q1", "focus"));
}

TEST(OnDeepLinkUrls, OpensEachUrlInOrderOrIgnoresTheWholeEvent) {
  struct Case {
    const char* payload;
    std::vector<std::string> emitted;
  };
  // One element that is not a URL, or not a string, discards the valid links beside it as well. A
  // URL that is merely no link, such as mailto:x@y, drops out alone.
  const std::vector<Case> cases = {
      {R"(["telvo-remote://a#A", "https://b/#B"])", {"emit https://a/#A", "emit https://b/#B"}},
      {R"(["https://b#B", "not a url"])", {}},
      {R"(["https://b#B", 7])", {}},
      {R"("https://b#B")", {}},
      {R"(["https://b#B")", {}},
      {R"([])", {}},
      {R"(["mailto:x@y", "https://c#C"])", {"emit https://c/#C"}},  // a URL, but not a link: dropped
  };
  for (const auto& c : cases) {
    FakeHost host;
    OpenedLink opened;
    on_deep_link_urls(host, opened, c.payload);
    // Focus entries are left out, so the table needs to list just the emitted links.
    std::vector<std::string> emitted;
    for (const auto& entry : host.log) {
      if (entry.starts_with("emit")) emitted.push_back(entry);
    }
    EXPECT_EQ(emitted, c.emitted) << c.payload;
  }
}

}  // namespace
}  // namespace telvo::app
