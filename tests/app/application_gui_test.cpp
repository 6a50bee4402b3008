// The assembled application in this process, under Xvfb: the real desktop
// layer serves the bundled web client from the asset table, and the page
// reaches the shell's command table and events through the real bridge.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "app/application.h"
#include "app/desktop_config.h"
#include "engine/common/text.h"
#include "platform/desktop/ipc/capabilities.h"
#include "platform/desktop/plugins/deep_link.h"
#include "tests/app/web_view_window.h"

namespace telvo::app {
namespace {

using testing_support::eval;
using testing_support::wait_for;

TEST(ApplicationGui, PageShowsLinksFromEverySourceAndReachesTheCommandTable) {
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
  GdkRGBA background;
  webkit_web_view_get_background_color(view, &background);
  gchar* colour = gdk_rgba_to_string(&background);
  EXPECT_STREQ(colour, "rgb(11,26,31)");  // #0B1A1F
  g_free(colour);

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

  // A real later launch of the executable hands its link over on the
  // session bus, exits 0 without a window, and the page shows the link,
  // whatever else its command line holds (the toolkit's own options are
  // plain arguments to this program).
  struct Launch {
    std::vector<const char*> args;
    const char* shown;
  } launches[] = {
      {{"--gapplication-service", "telvo-remote://service.example#S1"}, "https://service.example/#S1"},
      {{"telvo-remote://after.example#S2", "--gapplication-service"}, "https://after.example/#S2"},
      {{"telvo-remote://third.example#T3"}, "https://third.example/#T3"},
  };
  for (const Launch& later : launches) {
    SCOPED_TRACE(later.shown);
    std::vector<gchar*> launch{const_cast<gchar*>(TELVO_EXECUTABLE)};
    for (const char* arg : later.args) launch.push_back(const_cast<gchar*>(arg));
    launch.push_back(nullptr);
    GPid child = 0;
    ASSERT_TRUE(
        g_spawn_async(nullptr, launch.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &child, nullptr));
    int exit_status = -1;
    g_child_watch_add(child, [](GPid, gint status, gpointer out) { *static_cast<int*>(out) = status; }, &exit_status);
    EXPECT_TRUE(wait_for(view, shown + " === '" + later.shown + "'")) << eval(view, shown).value_or("");
    for (int i = 0; i < 400 && exit_status == -1; ++i) testing_support::pump(25);
    if (exit_status == -1) kill(child, SIGKILL);
    for (int i = 0; i < 40 && exit_status == -1; ++i) testing_support::pump(25);
    ASSERT_NE(exit_status, -1) << "the later launch did not end";
    EXPECT_TRUE(g_spawn_check_wait_status(exit_status, nullptr)) << "later launch status " << exit_status;
  }

  // The page only showed the later links; it is still pending, so asking
  // takes it, and a second ask finds none.
  eval(view, "(async () => { const first = await __TELVO__.invoke('opened_link');"
             " const second = await __TELVO__.invoke('opened_link');"
             " window.taken = JSON.stringify([first, second]); })()");
  ASSERT_TRUE(wait_for(view, "window.taken !== undefined"));
  EXPECT_EQ(eval(view, "window.taken"), R"(["https://third.example/#T3",null])");

  // Opening a carrier goes through the real command table; the console shows
  // the new carrier and its offer, and offers no second open meanwhile.
  eval(view, "document.getElementById('ice').value = '[]'; document.getElementById('open').click()");
  EXPECT_TRUE(wait_for(view, "document.getElementById('log').textContent.includes('opened carrier 0')"))
      << eval(view, "document.getElementById('log').textContent").value_or("");
  EXPECT_TRUE(wait_for(view, "document.getElementById('offer').value.startsWith('v=0')"));
  EXPECT_EQ(eval(view, "document.getElementById('open').disabled"), "true");

  // The command table's argument decoding and answers, as the page meets
  // them: each case is a command, its arguments and the answer expected.
  eval(view, R"((async () => {
    const cases = [
      ['carrier_offer', {}],
      ['carrier_offer', {id: -1}],
      ['carrier_offer', {id: 3}],
      ['carrier_answer', {id: 3}],
      ['carrier_answer', {id: 3, sdp: 'v=0'}],
      ['carrier_candidate', {id: 3, candidate: 'candidate:1'}],
      ['carrier_send', {id: 3}],
      ['carrier_send', new Uint8Array([0, 0, 0, 3, 0])],
      ['carrier_send', new Uint8Array([0, 0, 0, 3, 5])],
      ['carrier_send', new Uint8Array([0, 0, 0, 3])],
      ['carrier_path', {id: 3}],
      ['carrier_close', {id: 3}],
      ['Carrier_open', {}],
      ['carrier_open', {iceServers: 5, relayOnly: false, data: 'x'}],
      ['carrier_open', {iceServers: [{urls: 5}], relayOnly: false, data: 'x'}],
      ['carrier_open', {iceServers: [], relayOnly: 'yes', data: 'x'}],
      ['carrier_open', {iceServers: [], relayOnly: false, data: 'nope'}],
    ];
    const out = [];
    for (const [command, args] of cases) {
      try { out.push({ok: await __TELVO__.invoke(command, args)}); } catch (e) { out.push({err: e}); }
    }
    window.table = JSON.stringify(out);
  })())");
  ASSERT_TRUE(wait_for(view, "window.table !== undefined"));
  const auto table = nlohmann::json::parse(eval(view, "window.table").value_or("[]"));
  ASSERT_EQ(table.size(), 17u);
  const auto err = [&](size_t i) { return table[i].value("err", std::string("<no error>")); };
  EXPECT_EQ(err(0), "command carrier_offer missing required key id");
  EXPECT_EQ(err(1).rfind("invalid args `id` for command `carrier_offer`: ", 0), 0u) << err(1);
  EXPECT_EQ(err(2), "closed");
  EXPECT_EQ(err(3), "command carrier_answer missing required key sdp");
  EXPECT_EQ(err(4), "closed");
  EXPECT_EQ(err(5), "closed");
  EXPECT_EQ(err(6), "malformed");
  EXPECT_EQ(err(7), "closed");
  EXPECT_EQ(err(8), "malformed");
  EXPECT_EQ(err(9), "malformed");
  EXPECT_EQ(table[10], nlohmann::json({{"ok", ""}}));
  EXPECT_EQ(table[11], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(err(12), "Command Carrier_open not found");
  EXPECT_EQ(err(13).rfind("invalid args `iceServers` for command `carrier_open`: ", 0), 0u) << err(13);
  EXPECT_EQ(err(14), "invalid args `iceServers` for command `carrier_open`: "
                     "data did not match any variant of untagged enum Urls");
  EXPECT_EQ(err(15).rfind("invalid args `relayOnly` for command `carrier_open`: ", 0), 0u) << err(15);
  EXPECT_NE(err(16).find("invalid channel value `nope`, expected a string in the `__CHANNEL__:ID` format"),
            std::string::npos)
      << err(16);

  // The framework's commands pass the application's capability gate only
  // when its own list grants them.
  eval(view, R"((async () => {
    const out = [];
    for (const command of ['plugin:app|version', 'plugin:window|close', 'plugin:clipboard-manager|read_image']) {
      try { out.push({ok: await __TELVO__.invoke(command, {})}); } catch (e) { out.push({err: e}); }
    }
    window.gated = JSON.stringify(out);
  })())");
  ASSERT_TRUE(wait_for(view, "window.gated !== undefined"));
  const auto gated = nlohmann::json::parse(eval(view, "window.gated").value_or("[]"));
  ASSERT_EQ(gated.size(), 3u);
  EXPECT_EQ(gated[0], nlohmann::json({{"ok", "0.1.0"}}));
  EXPECT_EQ(gated[1].value("err", "").rfind("command plugin:window|close not allowed on window `main` at telvo://", 0),
            0u)
      << gated[1];
  EXPECT_EQ(gated[2].value("err", "").rfind("command plugin:clipboard-manager|read_image not allowed on window `main`", 0),
            0u)
      << gated[2];
}

// The gate exactly as the application builds it, from its own context: what
// the grants list passes for an own page in `main`, and nothing else.
TEST(ApplicationGate, PassesOnlyTheApplicationsGrants) {
  const desktop::CapabilityGate gate(desktop_config(build_app_context(AssetTable{})).capabilities);
  constexpr std::string_view kPage = "telvo://localhost/index.html";
  struct Case {
    const char* command;
    desktop::Caller caller;
    bool allowed;
  } cases[] = {
      {"plugin:clipboard-manager|read_text", {"main", kPage, true}, true},
      {"plugin:clipboard-manager|write_text", {"main", kPage, true}, true},
      {"plugin:deep-link|get_current", {"main", kPage, true}, true},
      {"plugin:event|listen", {"main", kPage, true}, true},
      {"plugin:window|internal_toggle_maximize", {"main", kPage, true}, true},
      {"carrier_open", {"main", kPage, true}, true},  // the application's own need no grant
      {"plugin:window|set_size", {"main", kPage, true}, false},
      {"plugin:window|close", {"main", kPage, true}, false},
      {"plugin:clipboard-manager|read_image", {"main", kPage, true}, false},
      {"plugin:clipboard-manager|clear", {"main", kPage, true}, false},
      {"plugin:event|listen", {"other", kPage, true}, false},
      {"plugin:event|listen", {"Main", kPage, true}, false},
      {"plugin:event|listen", {"main", "https://elsewhere.example/", false}, false},
      {"carrier_open", {"main", "https://elsewhere.example/", false}, false},
  };
  for (const Case& c : cases) {
    const auto checked = gate.check(c.command, c.caller);
    EXPECT_EQ(checked.has_value(), c.allowed) << c.command << " in " << c.caller.window_label;
    if (!c.allowed) {
      EXPECT_EQ(checked, std::unexpected(format("command {} not allowed on window `{}` at {}", c.command,
                                                     c.caller.window_label, c.caller.page_url)));
    }
  }
}

}  // namespace
}  // namespace telvo::app
