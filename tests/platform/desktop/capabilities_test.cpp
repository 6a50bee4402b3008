/*
 * Checks who may run which command and how named events reach their listeners. The gate weighs the
 * window label, whether the page is the application's own, and, for plugin commands, an exact
 * entry in the list; a refusal carries a text with all the details. Event names are limited to a
 * small set of characters, and the hub calls matching listeners in the order they were added until
 * their id is removed.
 */
#include "platform/desktop/ipc/capabilities.h"

#include <gtest/gtest.h>

#include "platform/desktop/ipc/events.h"

namespace telvo::desktop {
namespace {

TEST(CapabilityGate, AllowsListedFrameworkCommandsOnlyForOwnPagesOfTheWindow) {
  CapabilityGate gate(Capabilities{"main", {"plugin:clipboard-manager|read_text", "plugin:deep-link|get_current",
                                            "plugin:window|title"}});
  const Caller main_page{"main", "telvo://localhost/index.html", true};
  // Each of these callers differs from the accepted one in a single respect, window or page, so a
  // refusal can be traced to that. The label main2 would pass if labels were compared by prefix.
  const Caller other_window{"other", "telvo://localhost/index.html", true};
  const Caller main_prefix{"main2", "telvo://localhost/index.html", true};
  const Caller foreign_page{"main", "https://example.com/", false};
  struct Case {
    const char* command;
    const Caller* caller;
    bool allowed;
  } cases[] = {
      {"plugin:clipboard-manager|read_text", &main_page, true},
      {"plugin:deep-link|get_current", &main_page, true},
      {"plugin:window|set_size", &main_page, false},
      {"plugin:window|close", &main_page, false},
      {"plugin:clipboard-manager|read_image", &main_page, false},
      {"plugin:clipboard-manager|READ_TEXT", &main_page, false},
      {"plugin:clipboard-manager|read_text", &other_window, false},
      {"plugin:clipboard-manager|read_text", &main_prefix, false},
      {"plugin:clipboard-manager|read_text", &foreign_page, false},
      // The application's own commands need no listing, but the same gate.
      {"carrier_open", &main_page, true},
      {"carrier_open", &other_window, false},
      {"carrier_open", &foreign_page, false},
  };
  // A listed command from a wrong caller and an unlisted one from the right caller both fail, so
  // neither condition can stand in for the other.
  for (const auto& c : cases) {
    EXPECT_EQ(gate.check(c.command, *c.caller).has_value(), c.allowed) << c.command << " " << c.caller->window_label;
  }
  EXPECT_EQ(gate.check("plugin:window|set_size", main_page).error(),
            "command plugin:window|set_size not allowed on window `main` at telvo://localhost/index.html");
  EXPECT_TRUE(gate.window_allowed("main"));
  // Labels are compared with case, like command names.
  EXPECT_FALSE(gate.window_allowed("Main"));
}

TEST(EventNames, AcceptOnlyTheSafeAlphabet) {
  for (const char* name : {"remote-link", "deep-link://new-url", "a_b:c/d", "X9"}) {
    EXPECT_TRUE(valid_event_name(name)) << name;
  }
  // Quotes, line breaks, semicolons, spaces, non-ASCII letters and the empty name are all refused.
  for (const char* name : {"", "a b", "a'b", "a\"b", "ä", "a\nb", "a;b"}) EXPECT_FALSE(valid_event_name(name)) << name;
}

TEST(EventHub, CallsListenersOfTheNameInOrderAndStopsAfterUnlisten) {
  EventHub hub;
  std::vector<std::string> heard;
  // The returned id is the handle for removing this one listener later; others of the same name
  // stay.
  auto first = hub.listen("ping", [&](const Event& e) { heard.push_back("1:" + e.payload.dump()); });
  hub.listen("ping", [&](const Event& e) { heard.push_back("2:" + e.payload.dump()); });
  hub.listen("pong", [&](const Event&) { heard.push_back("pong"); });
  hub.dispatch({"ping", 5});
  hub.unlisten(first);
  hub.dispatch({"ping", 6});
  // Payload 5 reaches both ping listeners in order, 6 only the second one because the first was
  // removed in between. The pong listener hears nothing.
  EXPECT_EQ(heard, (std::vector<std::string>{"1:5", "2:5", "2:6"}));
}

}  // namespace
}  // namespace telvo::desktop
