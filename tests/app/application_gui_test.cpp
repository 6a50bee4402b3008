// The assembled application in this process, under Xvfb: the real desktop
// layer serves the bundled web client from the asset table, and the page
// reaches the shell's command table and events through the real bridge.
#include <gtest/gtest.h>

#include <string>

#include "app/application.h"
#include "platform/desktop/deep_link.h"
#include "tests/app/web_view_window.h"

namespace telvo::app {
namespace {

using testing_support::eval;
using testing_support::wait_for;

TEST(ApplicationGui, PageShowsLinksAndReachesTheCommandTable) {
  char program[] = "telvo-os-remote-control";
  char link[] = "telvo-remote://host.example#Code42";
  char* argv[] = {program, link, nullptr};
  auto built = build_application(2, argv);
  ASSERT_TRUE(built) << built.error();
  desktop::App& app = **built;
  app.start();

  WebKitWebView* view = nullptr;
  for (int i = 0; i < 200 && view == nullptr; ++i) {
    app.with_webview("main", [&](WebKitWebView* v) { view = v; });
    testing_support::pump(10);
  }
  ASSERT_NE(view, nullptr);

  // The page's modules loaded from the asset table and found the bridge; at
  // start it took the pending link with `opened_link`.
  const std::string shown = "document.getElementById('link').textContent";
  ASSERT_TRUE(wait_for(view, "document.getElementById('bridge-status').textContent === 'connected to the application'"));
  EXPECT_TRUE(wait_for(view, shown + " === 'https://host.example/#Code42'")) << eval(view, shown).value_or("");

  // A later launch's link goes through the plugin's event to the page.
  auto* deep_link = app.plugin<desktop::DeepLinkPlugin>();
  ASSERT_NE(deep_link, nullptr);
  deep_link->handle_args({"telvo-os-remote-control", "telvo-remote://later.example#Z9"});
  EXPECT_TRUE(wait_for(view, shown + " === 'https://later.example/#Z9'")) << eval(view, shown).value_or("");

  // The page only showed the later link; it is still pending, so asking
  // takes it, and a second ask finds none.
  eval(view, "(async () => { const first = await __TELVO__.invoke('opened_link');"
             " const second = await __TELVO__.invoke('opened_link');"
             " window.taken = JSON.stringify([first, second]); })()");
  ASSERT_TRUE(wait_for(view, "window.taken !== undefined"));
  EXPECT_EQ(eval(view, "window.taken"), R"(["https://later.example/#Z9",null])");

  // Opening a carrier goes through the real command table; until carriers
  // work it answers the carrier's error, which the console shows.
  eval(view, "document.getElementById('ice').value = '[]'; document.getElementById('open').click()");
  EXPECT_TRUE(wait_for(view, "document.getElementById('log').textContent.includes('open: WebRTC: carrier unavailable')"))
      << eval(view, "document.getElementById('log').textContent").value_or("");
  EXPECT_EQ(eval(view, "document.getElementById('open').disabled"), "false");
}

}  // namespace
}  // namespace telvo::app
